/*
 * Lets the user choose which cameras to record and, for local cameras, their picture size, then
 * returns the choice as a list of DeviceEntry. exec first fills the tree through OnInitDialog,
 * with each enumerated source as a ticked row numbered by CameraNumbers. When "task" is the first
 * argument, exec accepts at once without showing the dialog. eventFilter records the check state
 * at each press, so OnClickDeviceList can tell a click on the box from a click on the name; a
 * click in the second column opens the size dialog, whose choice is stored per row. OnOK turns the
 * ticked rows into m_deviceList, and CollectAllDevices builds the same list for every camera with
 * no dialog.
 */
#include "devices/SelectDevDlg.h"

#include "devices/CameraNumbers.h"
#include "devices/CameraSize.h"
#include "devices/CameraSizeDlg.h"
#include "devices/V4l2Info.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <cctype>
#include <climits>
#include <cstdio>

namespace {

// Row text of a camera that delivered no name.
const char* const kUnnamedCamera = QT_TRANSLATE_NOOP("CSelectDevDlg", "未命名摄像头");

// Dialog units to pixels for the dialog's font: a horizontal unit is a quarter of the average
// character width, a vertical unit an eighth of the character height.
QRect DialogUnitsToPixels(const QFontMetrics& fm, int x, int y, int w, int h)
{
    // Example: if the 52 letters measure 364 px, the average width is 14 and the base unit is
    // (14+1)/2 = 7, so x = 8 units becomes 8*7/4 = 14 px; with a 16 px line height, y = 8 units
    // becomes 16 px. Integer division rounds each result down.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int baseX = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
    int baseY = fm.height();
    return QRect(x * baseX / 4, y * baseY / 8, w * baseX / 4, h * baseY / 8);
}

}  // namespace

CSelectDevDlg::CSelectDevDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QString::number(IDD));
    setWindowTitle(tr("请选择视频设备"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    m_lstDevices = new QTreeWidget(this);
    m_lstDevices->setObjectName(QString::number(IDC_DEVICE_LIST));
    m_lstDevices->setRootIsDecorated(false);
    m_lstDevices->setItemsExpandable(false);
    m_lstDevices->setUniformRowHeights(true);
    m_lstDevices->setAllColumnsShowFocus(true);
    m_lstDevices->setSelectionMode(QAbstractItemView::SingleSelection);
    m_lstDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lstDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lstDevices->setTextElideMode(Qt::ElideMiddle);  // keeps the " #n" of a long name visible
    m_lstDevices->setColumnCount(3);
    m_lstDevices->setHeaderLabels({tr("摄像头列表"), tr("设置摄像头属性"),
                                   tr("摄像头属性")});
    for (int c = 0; c < 3; ++c)
        m_lstDevices->headerItem()->setTextAlignment(c, Qt::AlignLeft | Qt::AlignVCenter);
    // The filter sees each press on the viewport and records the row and its check state, which
    // OnClickDeviceList needs in order to tell a click on the box from a click on the name.
    m_lstDevices->viewport()->installEventFilter(this);
    connect(m_lstDevices, &QTreeWidget::clicked, this, &CSelectDevDlg::OnClickDeviceList);

    m_btnOk = new QPushButton(tr("确定"), this);
    m_btnOk->setObjectName(QString::number(IDC_OK));
    // OK is the default button and Cancel is kept from becoming it, so Enter goes through accept
    // and OnOK.
    m_btnOk->setDefault(true);
    m_btnOk->setAutoDefault(true);
    connect(m_btnOk, &QPushButton::clicked, this, &CSelectDevDlg::accept);

    m_btnCancel = new QPushButton(tr("取消"), this);
    m_btnCancel->setObjectName(QString::number(IDC_CANCEL));
    m_btnCancel->setAutoDefault(false);
    connect(m_btnCancel, &QPushButton::clicked, this, &CSelectDevDlg::reject);

    m_lblHint = new QLabel(this);
    m_lblHint->setObjectName(QStringLiteral("hint"));
    m_lblHint->setWordWrap(true);
    m_lblHint->setStyleSheet(QStringLiteral("color: #b00000"));

    // Layout of dialog template 104, in dialog units.
    QFontMetrics fm(font());
    m_lstDevices->setGeometry(DialogUnitsToPixels(fm, 5, 7, 297, 90));
    m_btnOk->setGeometry(DialogUnitsToPixels(fm, 196, 102, 50, 14));
    // The hint label shares the bottom strip with the buttons, to their left, and can wrap onto a
    // second line within its 20 units.
    m_lblHint->setGeometry(DialogUnitsToPixels(fm, 5, 99, 186, 20));
    m_btnCancel->setGeometry(DialogUnitsToPixels(fm, 252, 102, 50, 14));
    // The dialog's size is fixed at 311 by 121 dialog units in the current font.
    setFixedSize(DialogUnitsToPixels(fm, 0, 0, 311, 121).size());
    setTabOrder(m_lstDevices, m_btnOk);
    setTabOrder(m_btnOk, m_btnCancel);
}

CSelectDevDlg::~CSelectDevDlg() = default;

namespace {
// Room beside a column's text: the cell's and the header section's margins.
constexpr int kColumnPadding = 16;
}

int CSelectDevDlg::NameColumnWidth() const
{
    const QFontMetrics fm(m_lstDevices->header()->font());
    // The header's text, or the check box (with its gap) before a short camera name.
    return std::max(kNameColumnWidth, fm.horizontalAdvance(m_lstDevices->headerItem()->text(0)) + kColumnPadding);
}

int CSelectDevDlg::ActionColumnWidth() const
{
    const QFontMetrics header(m_lstDevices->header()->font());
    const QFontMetrics cell(m_lstDevices->font());
    // The action column fits the widest of its header and the two texts a row can show, so neither
    // kind of row is cut.
    const int text = std::max({header.horizontalAdvance(m_lstDevices->headerItem()->text(1)),
                               cell.horizontalAdvance(tr("点击设置属性")), cell.horizontalAdvance(tr("无需设置"))});
    return std::max(kActionColumnWidth, text + kColumnPadding);
}

void CSelectDevDlg::SetCameraFolder(const std::string& folder, CCameraDS::NodeProbe probe)
{
    m_cameraFolder = folder;
    m_probe = std::move(probe);
}

CCameraDS CSelectDevDlg::MakeCameraEnumerator() const
{
    // Each listing makes a new enumerator from the folder and probe set last, so SetCameraFolder
    // takes effect at the next OnInitDialog or CollectAllDevices.
    return CCameraDS(m_cameraFolder, m_probe);
}

void CSelectDevDlg::ParseSizeText(const std::string& text, int& width, int& height)
{
    CameraSize::Parse(text, width, height);
}

std::string CSelectDevDlg::ReadSizeText(int deviceIndex)
{
    return CameraSize::Read(deviceIndex);
}

bool CSelectDevDlg::IsTaskArgument(const QStringList& args)
{
    // args[0] is the program. A first argument of "task" in any letter case, such as "TASK", gives
    // true; a list holding only the program gives false.
    return args.size() >= 2 && args.at(1).compare(QLatin1String("task"), Qt::CaseInsensitive) == 0;
}

int CSelectDevDlg::exec()
{
    // The list is filled before the task check, so a task run accepts the rows OnInitDialog
    // ticked, which is every camera.
    OnInitDialog();
    if (IsTaskArgument(m_arguments ? *m_arguments : QCoreApplication::arguments())) {
        OnOK();
        // result() holds what OnOK set through QDialog::accept; in a task run the dialog is never
        // shown.
        return result();
    }
    return QDialog::exec();
}

void CSelectDevDlg::OnInitDialog()
{
    m_lstDevices->clear();
    // The press record is reset because the rows it pointed at are gone.
    m_pressIndex = QPersistentModelIndex();
    m_pressCheckState = -1;

    // The first two columns fit their texts in the language of the interface.
    const int nameWidth = NameColumnWidth();
    const int actionWidth = ActionColumnWidth();
    m_lstDevices->setColumnWidth(0, nameWidth);
    m_lstDevices->setColumnWidth(1, actionWidth);
    int clientWidth = m_lstDevices->viewport()->width();
    // The last column takes what remains of the viewport, never less than 0: a 500 px viewport
    // less 200 and 120 leaves 180. Stretching the last section keeps the columns filling the width
    // afterwards.
    m_lstDevices->setColumnWidth(2, std::max(0, clientWidth - nameWidth - actionWidth));
    m_lstDevices->header()->setStretchLastSection(true);

    m_sources = MakeCameraEnumerator().Enumerate();
    m_numbers = CameraNumbers::ForCameras(m_sources);
    const int n = static_cast<int>(m_sources.size());
    for (int i = 0; i < n; ++i) {
        // The name is copied as UTF-8 into a fixed buffer; an empty first byte means no name, and
        // the row then shows the translated unnamed text.
        char name[CCameraDS::kNameBufferSize] = "";
        CCameraDS::CopyNameUtf8(m_sources[static_cast<size_t>(i)].name, name, sizeof name);
        // Plain concatenation: a name may itself contain "%1" and must show as it is.
        QString rowText = (name[0] ? QString::fromUtf8(name) : tr(kUnnamedCamera)) + QStringLiteral(" #") +
                          QString::number(m_numbers[static_cast<size_t>(i)]);
        auto* item = new QTreeWidgetItem(m_lstDevices);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setText(0, rowText);
        // A network camera sends the size set in the camera itself: nothing to choose here.
        const bool network = m_sources[static_cast<size_t>(i)].kind == CameraSource::Network;
        item->setText(1, network ? tr("无需设置") : tr("点击设置属性"));
        item->setText(2, network ? tr("由摄像头决定") : QString::fromStdString(ReadSizeText(i)));
        item->setForeground(0, QColor(0, 0, 0));
        item->setForeground(1, network ? QColor(128, 128, 128) : QColor(0, 0, 128));  // dark blue
        item->setForeground(2, QColor(0, 0, 0));
        for (int c = 0; c < 3; ++c)
            item->setTextAlignment(c, Qt::AlignLeft | Qt::AlignVCenter);
        item->setCheckState(0, Qt::Checked);
    }
}

void CSelectDevDlg::accept()
{
    OnOK();
}

void CSelectDevDlg::OnOK()
{
    int ticked = 0;
    for (int i = 0; i < m_lstDevices->topLevelItemCount(); ++i)
        ticked += m_lstDevices->topLevelItem(i)->checkState(0) == Qt::Checked ? 1 : 0;
    // With no cameras at all this check is skipped, and OK accepts an empty list.
    if (ticked == 0 && m_lstDevices->topLevelItemCount() > 0) {
        // Nothing would be recorded: the dialog stays and says so.
        m_lblHint->setText(tr("没有勾选任何摄像头：请至少勾选一个，或按取消。"));
        return;
    }
    m_lblHint->clear();
    m_deviceList.clear();
    for (int i = 0; i < m_lstDevices->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_lstDevices->topLevelItem(i);
        if (item->checkState(0) != Qt::Checked)
            continue;
        DeviceEntry e;
        e.deviceIndex = i;
        // The number falls back to 0 when m_numbers has fewer entries than there are rows.
        e.number = static_cast<size_t>(i) < m_numbers.size() ? m_numbers[static_cast<size_t>(i)] : 0;
        e.name = item->text(0).toStdString();
        const bool network = static_cast<size_t>(i) < m_sources.size() &&
                             m_sources[static_cast<size_t>(i)].kind == CameraSource::Network;
        // A network row's third column shows a fixed text rather than a size, so its size comes
        // from the stored text; a local row uses the size shown, which OnSetProperties keeps in
        // step with the store.
        ParseSizeText(network ? ReadSizeText(i) : item->text(2).toStdString(), e.width, e.height);
        m_deviceList.push_back(std::move(e));
    }
    QDialog::accept();
}

int CSelectDevDlg::CollectAllDevices()
{
    m_deviceList.clear();
    // Unlike OnOK, this needs no rows or ticks: every enumerated camera is taken with its stored
    // size and no name, and the count is returned.
    const std::vector<CameraSource> sources = MakeCameraEnumerator().Enumerate();
    const std::vector<int> numbers = CameraNumbers::ForCameras(sources);
    const int n = static_cast<int>(sources.size());
    for (int i = 0; i < n; ++i) {
        DeviceEntry e;
        e.deviceIndex = i;
        e.number = numbers[static_cast<size_t>(i)];
        ParseSizeText(ReadSizeText(i), e.width, e.height);
        m_deviceList.push_back(std::move(e));
    }
    return static_cast<int>(m_deviceList.size());
}

bool CSelectDevDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_lstDevices->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        auto* me = static_cast<QMouseEvent*>(event);
        // A press below the last row gives an invalid index and no item, so m_pressCheckState
        // stays -1 and the following click cannot match it.
        QModelIndex index = m_lstDevices->indexAt(me->position().toPoint());
        m_pressIndex = index;
        m_pressCheckState = -1;
        if (QTreeWidgetItem* item = m_lstDevices->itemFromIndex(index))
            m_pressCheckState = item->checkState(0);
    }
    // The event is passed on, so the list still handles the press itself.
    return QDialog::eventFilter(watched, event);
}

void CSelectDevDlg::OnClickDeviceList(const QModelIndex& index)
{
    // The list has already handled the release: a click on the box has flipped the check.
    QTreeWidgetItem* item = m_lstDevices->itemFromIndex(index);
    if (item && index.column() == 1) {
        OnSetProperties(m_lstDevices->indexOfTopLevelItem(item));
        return;  // the tick stays
    }
    if (!item || index.column() != 0)
        return;  // below the last row, or in the size column: the tick stays
    // If the cell is the one pressed and its check state is unchanged since the press, the list
    // did not flip it: the click landed on the name, and the tick is flipped here. If the state
    // changed, the box was clicked and the list already flipped it.
    if (QModelIndex(m_pressIndex) != index || item->checkState(0) != m_pressCheckState)
        return;  // the box itself was clicked and the list flipped it
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void CSelectDevDlg::OnSetProperties(int row)
{
    QTreeWidgetItem* item = m_lstDevices->topLevelItem(row);
    // A row with no item, or one outside m_sources, is ignored.
    if (!item || row < 0 || static_cast<size_t>(row) >= m_sources.size())
        return;
    const CameraSource& source = m_sources[static_cast<size_t>(row)];
    if (source.kind == CameraSource::Network)
        return;  // its size is set in the camera
    std::vector<cv::Size> offered;
    if (source.kind == CameraSource::V4l2Node) {
        // The stable identity is resolved to a node first; when that gives nothing, the target
        // found at listing is used.
        std::string node = ResolveStableIdentity(source.stableId);
        if (node.empty())
            node = source.target;
        // m_frameSizes, when set, replaces the V4L2 query; other local kinds offer no sizes, and
        // the size dialog gets an empty list.
        offered = m_frameSizes ? m_frameSizes(node) : ListV4l2FrameSizes(node);
    }
    CCameraSizeDlg dlg(this, item->text(0), offered, item->text(2).toStdString(),
                       source.kind == CameraSource::Network);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // Only an accepted dialog stores its size, under the row's index, and shows it in the third
    // column.
    CameraSize::Store(row, dlg.SizeText());
    item->setText(2, QString::fromStdString(dlg.SizeText()));
}
