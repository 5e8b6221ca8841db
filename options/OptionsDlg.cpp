/*
 * Builds the options dialog from groups of controls placed on five tab pages. OnInitDialog loads
 * their values from theSettings and the helper groups, and UpdateData moves values between the
 * controls and the m_ members in the direction its flag gives. OnOK validates through
 * UpdateData(true) and checks the recording folder. It then writes every value back to
 * theSettings, starts the run-at-logon update, saves the network camera and storage groups, and
 * accepts. The device count line is recomputed whenever the network camera group changes its list:
 * local devices are counted once when the dialog opens, and the network cameras are counted from
 * the list being edited.
 */
#include "options/OptionsDlg.h"
#include "platform/DialogFrame.h"

#include "settings/SettingsStore.h"
#include "options/DetectionGroup.h"
#include "options/NetCameraGroup.h"
#include "options/OptionsMessageBox.h"
#include "options/PathDialog.h"
#include "options/StorageGroup.h"
#include "options/RunAtLogon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Folder paths are kept in the local file-name byte encoding and converted to QString only for
// display.
QString FromLocal(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }
std::string ToLocal(const QString& s) { return QFile::encodeName(s).toStdString(); }

// Controls are named with their numeric ids as text, which is how findChild finds the camera
// group's controls for the tab order.
QString IdName(int id) { return QString::number(id); }

// Picture 1013: a small drawing of a 3x3 grid of preview cells.
QPixmap GridPicture()
{
    // Draws a 32×32 picture: a white border, a dark blue square from 2 to 30, and nine 7×7 cells
    // placed 9 pixels apart from (4,4). The last cell ends at 29, inside the square.
    QPixmap pm(32, 32);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.fillRect(2, 2, 28, 28, QColor(0, 0, 128));
    p.setPen(QColor(192, 192, 192));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p.fillRect(4 + j * 9, 4 + i * 9, 7, 7, QColor(0, 128, 128));
    p.end();
    return pm;
}

}  // namespace

COptionsDlg::COptionsDlg(QWidget* parent, std::function<int()> countDevices, std::function<QString()> storageUsage)
    : QDialog(parent, kDialogFrameFlags), m_countDevices(std::move(countDevices)),
      m_storageUsage(std::move(storageUsage))
{
    // m_nFps is set before the controls exist; OnInitDialog sets it again along with the other
    // members.
    m_nFps = theSettings.fps;
    setObjectName(IdName(kIdd));
    setWindowTitle(tr("选项设置"));
    setModal(true);
    // The controls must exist before OnInitDialog fills them.
    CreateControls();
    OnInitDialog();
}

void COptionsDlg::CreateControls()
{
    // Controls are created in the dialog's tab order; the layout below places them by group.
    auto* ok = new QPushButton(tr("确定"), this);
    ok->setObjectName(IdName(kIdOk));
    // Default button, so Enter means OK; the browse and camera buttons are kept from becoming
    // auto-default.
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("取消"), this);
    cancel->setObjectName(IdName(kIdCancel));

    auto* grpLayout = new QGroupBox(tr("监控预览窗布局"), this);
    m_deviceInfo = new QLabel(tr("检测到您有%d个视频设备，请设置行列数："), grpLayout);
    m_deviceInfo->setObjectName(IdName(kIdDeviceInfo));
    m_editRows = new QLineEdit(grpLayout);
    m_editRows->setObjectName(IdName(kIdRows));
    auto* lblRows = new QLabel(tr("行："), grpLayout);
    m_editCols = new QLineEdit(grpLayout);
    m_editCols->setObjectName(IdName(kIdCols));
    auto* lblCols = new QLabel(tr("列："), grpLayout);

    auto* grpRecord = new QGroupBox(tr("录像设置"), this);
    auto* lblSavePath = new QLabel(tr("录像保存目录："), grpRecord);
    m_editSavePath = new QLineEdit(grpRecord);
    m_editSavePath->setObjectName(IdName(kIdSavePath));
    m_browse = new QPushButton(QStringLiteral("..."), grpRecord);
    m_browse->setObjectName(IdName(kIdBrowse));
    m_browse->setAutoDefault(false);
    auto* picture = new QLabel(grpLayout);
    picture->setObjectName(IdName(kIdPicture));
    picture->setPixmap(GridPicture());
    auto* lblOneCamera = new QLabel(tr("只有一个摄像头时使用默认的1*1布局即可!"), grpLayout);

    auto* grpStart = new QGroupBox(tr("启动设置"), this);
    m_chkRunAtLogon = new QCheckBox(tr("开机自动运行软件"), grpStart);
    m_chkRunAtLogon->setObjectName(IdName(kIdRunAtLogon));
    m_chkTimeLabel = new QCheckBox(tr("录像的时候显示时间标签"), grpRecord);
    m_chkTimeLabel->setObjectName(IdName(kIdTimeLabel));
    m_editFps = new QLineEdit(grpRecord);
    m_editFps->setObjectName(IdName(kIdFps));
    auto* lblFps = new QLabel(tr("录像帧率FPS："), grpRecord);
    auto* lblFpsHint = new QLabel(
        tr("（每秒录下的画面数：越大动作越连贯，文件也越大；建议值：5~30）"), grpRecord);
    m_chkAutoRecord = new QCheckBox(tr("软件启动后自动开始监控录像"), grpStart);
    m_chkAutoRecord->setObjectName(IdName(kIdAutoRecord));
    m_chkHideWindow = new QCheckBox(tr("运行时隐藏窗口"), grpStart);
    m_chkHideWindow->setObjectName(IdName(kIdHideWindow));
    m_chkCheckUpdate = new QCheckBox(tr("启动时检查更新"), grpStart);
    m_chkCheckUpdate->setObjectName(QStringLiteral("CheckUpdateAtStart"));
    m_chkShowDeviceDialog = new QCheckBox(tr("显示视频设备选择框"), grpRecord);
    m_chkShowDeviceDialog->setObjectName(IdName(kIdShowDeviceDialog));
    auto* lblSegment = new QLabel(tr("分段录像，单个录像文件时长："), grpRecord);
    m_cbSegment = new QComboBox(grpRecord);  // a drop-down list: not editable, never sorted
    m_cbSegment->setObjectName(IdName(kIdSegment));
    m_cbSegment->setMaxVisibleItems(12);

    auto* grpMonitor = new QGroupBox(tr("监控设置"), this);
    m_chkFaceDetect = new QCheckBox(tr("启用人脸识别"), grpMonitor);
    m_chkFaceDetect->setObjectName(IdName(kIdFaceDetect));

    m_netCameras = new CNetCameraGroup(this);
    m_storage = new CStorageGroup(this, m_storageUsage);

    // Preview window layout: count line and picture, rows and columns, the one-camera hint.
    auto* g1 = new QGridLayout(grpLayout);
    g1->addWidget(m_deviceInfo, 0, 0, 1, 5);
    g1->addWidget(lblRows, 1, 0);
    g1->addWidget(m_editRows, 1, 1);
    g1->addWidget(lblCols, 1, 2);
    g1->addWidget(m_editCols, 1, 3);
    // The picture spans the count line and the rows/columns line in the last column; the stretch
    // on column 4 pushes it to the right.
    g1->addWidget(picture, 0, 5, 2, 1, Qt::AlignCenter);
    g1->addWidget(lblOneCamera, 2, 0, 1, 6);
    g1->setColumnStretch(4, 1);

    // Recording settings: folder, frame rate and hint, two check boxes, segment length.
    auto* g2 = new QGridLayout(grpRecord);
    g2->addWidget(lblSavePath, 0, 0);
    g2->addWidget(m_editSavePath, 0, 1);
    g2->addWidget(m_browse, 0, 2);
    g2->addWidget(lblFps, 1, 0);
    g2->addWidget(m_editFps, 1, 1);
    g2->addWidget(lblFpsHint, 2, 0, 1, 3);
    g2->addWidget(m_chkShowDeviceDialog, 3, 0);
    g2->addWidget(m_chkTimeLabel, 3, 1, 1, 2);
    g2->addWidget(lblSegment, 4, 0);
    auto* segRow = new QHBoxLayout;
    segRow->addWidget(m_cbSegment);
    segRow->addStretch(1);
    g2->addLayout(segRow, 4, 1, 1, 2);
    g2->setColumnStretch(1, 1);
    m_editSavePath->setMinimumWidth(220);
    // The browse button is only as wide as its "..." text plus 16 pixels.
    m_browse->setFixedWidth(m_browse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);

    auto* g3 = new QVBoxLayout(grpMonitor);
    g3->addWidget(m_chkFaceDetect);
    m_detection = new CDetectionGroup(grpMonitor);
    g3->addWidget(m_detection);

    auto* g4 = new QGridLayout(grpStart);
    g4->addWidget(m_chkRunAtLogon, 0, 0);
    g4->addWidget(m_chkHideWindow, 0, 1);
    g4->addWidget(m_chkAutoRecord, 1, 0, 1, 2);
    g4->addWidget(m_chkCheckUpdate, 2, 0, 1, 2);

    // One page per concern, so the dialog stays small on a laptop screen and new groups get a
    // page of their own.
    m_pages = new QTabWidget(this);
    // Each page is a column of its groups, with the spare space at the bottom.
    AddPage(tr("录像"), {grpLayout, grpRecord});
    AddPage(tr("存储"), {m_storage});
    AddPage(tr("监控"), {grpMonitor});
    AddPage(tr("网络摄像头"), {m_netCameras});
    AddPage(tr("启动"), {grpStart});

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch(1);

    auto* main = new QVBoxLayout(this);
    main->addWidget(m_pages, 1);
    main->addLayout(buttons);
    setSizeGripEnabled(true);

    // Tab order of the dialog template.
    const QList<QWidget*> order = {ok,           cancel,          m_editRows,      m_editCols,
                                   m_editSavePath, m_browse,      m_chkRunAtLogon, m_chkTimeLabel,
                                   m_editFps,    m_chkAutoRecord, m_chkHideWindow,
                                   m_chkShowDeviceDialog,         m_cbSegment,     m_storage->DaysBox(),
                                   m_storage->GiBBox(),           m_chkFaceDetect,
                                   m_detection->MotionBox(),      m_detection->SensitivityBox(), m_detection->MotionOnlyBox(),
                                   m_netCameras->findChild<QWidget*>(IdName(CNetCameraGroup::kIdList)),
                                   m_netCameras->findChild<QWidget*>(IdName(CNetCameraGroup::kIdAdd)),
                                   m_netCameras->findChild<QWidget*>(IdName(CNetCameraGroup::kIdEdit)),
                                   m_netCameras->findChild<QWidget*>(IdName(CNetCameraGroup::kIdDelete)),
                                   m_netCameras->findChild<QWidget*>(IdName(CNetCameraGroup::kIdTest)),
                                   m_chkCheckUpdate};
    // Chains each widget to the next in the list.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    connect(ok, &QPushButton::clicked, this, &COptionsDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_browse, &QPushButton::clicked, this, &COptionsDlg::OnBrowseFolder);
    connect(m_chkRunAtLogon, &QCheckBox::clicked, this, &COptionsDlg::OnRunAtLogonClicked);
    // Keeps the count line current while cameras are added or deleted in the dialog, before OK
    // saves them.
    connect(m_netCameras, &CNetCameraGroup::camerasChanged, this, [this] {
        m_strDeviceInfo = DeviceInfoText().toStdString();
        m_deviceInfo->setText(DeviceInfoText());
    });
}

QWidget* COptionsDlg::AddPage(const QString& title, const QList<QWidget*>& groups)
{
    auto* page = new QWidget(m_pages);
    auto* column = new QVBoxLayout(page);
    for (QWidget* g : groups)
        column->addWidget(g);
    column->addStretch(1);
    m_pages->addTab(page, title);
    return page;
}

void COptionsDlg::showEvent(QShowEvent* event)
{
    // Never larger than the screen it opens on: the buttons stay reachable.
    if (const QScreen* s = screen()) {
        // Only shrinks the dialog, to the available screen area less 16 by 48 pixels; a dialog
        // that already fits keeps its size.
        const QSize room = s->availableGeometry().size() - QSize(16, 48);
        if (width() > room.width() || height() > room.height())
            resize(std::min(width(), room.width()), std::min(height(), room.height()));
    }
    QDialog::showEvent(event);
}

QString COptionsDlg::DeviceInfoText() const
{
    // For example, 3 devices found with 1 stored network camera gives 2 other devices; after a
    // second network camera is added, the line shows 4 devices, 2 of them network cameras.
    const int net = static_cast<int>(m_netCameras->Cameras().size());
    if (net == 0)
        return tr("检测到您有%1个视频设备，请设置行列数：").arg(m_otherCameras);
    return tr("检测到您有%1个视频设备（其中%2个网络摄像头），请设置行列数：").arg(m_otherCameras + net).arg(net);
}

bool COptionsDlg::CheckUpdateAtStart()
{
    // A missing key counts as on, since the default is 1.
    return theSettings.GetInt(kCheckUpdateSection, kCheckUpdateKey, 1) != 0;
}

int COptionsDlg::ProposeGridSize(int n)
{
    // Gives the smallest square grid holding n cells: n = 5 gives ceil(sqrt 5) = 3, a 3×3 grid.
    // Zero or a negative count gives 1.
    if (n <= 0)
        return 1;
    return static_cast<int>(std::ceil(std::sqrt(static_cast<float>(n))));
}

bool COptionsDlg::ParseInteger(const QString& text, int* value)
{
    // After trimming, allows one optional sign and then only ASCII digits, so "12a", "1.5", "+"
    // and an empty box all fail. The 64-bit parse then rejects values outside int; for example, "
    // -7 " gives -7.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    int i = 0;
    if (t[0] == '+' || t[0] == '-')
        ++i;
    if (i == t.size())
        return false;
    for (int k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9')
            return false;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    if (!ok || v < INT_MIN || v > INT_MAX)
        return false;
    *value = static_cast<int>(v);
    return true;
}

void COptionsDlg::OnInitDialog()
{
    // Without a counter callback, the device count is 0.
    const int n = m_countDevices ? m_countDevices() : 0;
    // The count includes the network cameras stored so far; the list in the dialog may change.
    m_otherCameras = std::max(0, n - static_cast<int>(m_netCameras->Cameras().size()));
    m_strDeviceInfo = DeviceInfoText().toStdString();

    m_nRows = theSettings.row;
    m_nCols = theSettings.col;
    // A stored 0 in either rows or columns means the grid is chosen from the device count, and
    // both then take the proposed size.
    if (m_nRows == 0 || m_nCols == 0)
        m_nRows = m_nCols = ProposeGridSize(n);

    m_strSavePath = theSettings.savepath;
    m_bShowDeviceDialog = theSettings.ssdevdlg;
    m_bTimeLabel = theSettings.tmlabel;
    m_nFps = theSettings.fps;
    m_bRunAtLogon = theSettings.run;
    m_bHideWindow = theSettings.hide;
    m_bAutoRecord = theSettings.record;
    m_bFaceDetect = theSettings.face;
    m_bCheckUpdate = CheckUpdateAtStart() ? 1 : 0;
    m_detection->Load();

    // Index 0 means no segments and index h means h hours, so the index is exactly what rinterval
    // stores; a stored value out of range leaves no item selected.
    m_cbSegment->clear();
    m_cbSegment->addItem(tr("不分段"));
    for (int h = 1; h <= 24; ++h)
        m_cbSegment->addItem(tr("%1 小时").arg(h));
    const int sel = theSettings.rinterval;
    m_cbSegment->setCurrentIndex(sel >= 0 && sel < m_cbSegment->count() ? sel : -1);

    UpdateData(false);
}

bool COptionsDlg::UpdateData(bool saveAndValidate)
{
    // In save mode, copies the tick into the member as 1 or 0; otherwise sets the box from it.
    auto check = [](QCheckBox* box, int& member, bool save) {
        if (save)
            member = box->isChecked() ? 1 : 0;
        else
            box->setChecked(member != 0);
    };
    // In save mode, a box that is not an integer, or is outside [lo, hi], shows a message, selects
    // its text and ends the whole update; members already read before it keep their new values.
    auto number = [this](QLineEdit* box, int& member, bool save, int lo, int hi) {
        if (!save) {
            box->setText(QString::number(member));
            return true;
        }
        int v = 0;
        if (!ParseInteger(box->text(), &v)) {
            COptionsMessageBox::Show(this, QMessageBox::Warning, tr("请输入一个整数。"),
                                     QMessageBox::Ok);
            box->setFocus();
            box->selectAll();
            return false;
        }
        // The bounds of the profile: a value outside them would not survive the next start.
        if (v < lo || v > hi) {
            COptionsMessageBox::Show(this, QMessageBox::Warning, tr("请输入 %1 到 %2 之间的整数。").arg(lo).arg(hi),
                                     QMessageBox::Ok);
            box->setFocus();
            box->selectAll();
            return false;
        }
        member = v;
        return true;
    };

    const bool s = saveAndValidate;
    // The profile's 0 (chosen after the number of cameras) is never typed: the dialog shows the
    // grid it stands for, and a typed 0 would silently become another one at the next start.
    constexpr int gridLo = std::max(1, SettingsStore::kMinGrid), gridHi = SettingsStore::kMaxGrid;
    // Rows are checked before columns, so when both are wrong only the rows box gets the message.
    if (!number(m_editRows, m_nRows, s, gridLo, gridHi) || !number(m_editCols, m_nCols, s, gridLo, gridHi))
        return false;
    if (s) {
        // A folder name that is not UTF-8 shows with stand-ins: unless it was edited, the bytes
        // stay the ones the profile holds.
        if (m_editSavePath->text() != FromLocal(m_strSavePath))
            m_strSavePath = ToLocal(m_editSavePath->text());
        m_strDeviceInfo = m_deviceInfo->text().toStdString();
    } else {
        m_editSavePath->setText(FromLocal(m_strSavePath));
        m_deviceInfo->setText(QString::fromStdString(m_strDeviceInfo));
    }
    check(m_chkShowDeviceDialog, m_bShowDeviceDialog, s);
    check(m_chkTimeLabel, m_bTimeLabel, s);
    // The frame rate is validated only after the earlier check boxes have been read.
    if (!number(m_editFps, m_nFps, s, SettingsStore::kMinFps, SettingsStore::kMaxFps))
        return false;
    check(m_chkRunAtLogon, m_bRunAtLogon, s);
    check(m_chkHideWindow, m_bHideWindow, s);
    check(m_chkAutoRecord, m_bAutoRecord, s);
    check(m_chkFaceDetect, m_bFaceDetect, s);
    check(m_chkCheckUpdate, m_bCheckUpdate, s);
    return true;
}

void COptionsDlg::OnBrowseFolder()
{
    CPathDialog dlg(m_strSavePath, this);
    // A DoModal result of 1 means a folder was chosen; any other result leaves the path unchanged.
    if (dlg.DoModal() != 1)
        return;
    m_strSavePath = dlg.GetPathName();
    // Adds a trailing '/' when it is missing, so recording paths can be built by appending to the
    // folder.
    if (m_strSavePath.empty() || m_strSavePath.back() != '/')
        m_strSavePath += '/';
    m_editSavePath->setText(FromLocal(m_strSavePath));
}

void COptionsDlg::OnRunAtLogonClicked()
{
    // Reads the controls into the members so m_bRunAtLogon reflects the click. Only a tick shows
    // where the entry will be written; clearing the box shows nothing.
    UpdateData(true);
    if (!m_bRunAtLogon)
        return;
    bool allUsers = false;
    const QString entry = QString::fromStdString(RunAtLogonEntryPath(&allUsers));
    COptionsMessageBox::Show(this, QMessageBox::NoIcon,
                             allUsers ? tr("按确定后，开机自动启动项将写入：%1\n它对这台电脑的所有用户有效。").arg(entry)
                                      : tr("按确定后，开机自动启动项将写入：%1").arg(entry),
                             QMessageBox::Ok);
}

void COptionsDlg::OnOK()
{
    // A failed check has already shown its message and focused the box.
    if (!UpdateData(true))
        return;

    // A relative folder would depend on where the program happens to be started from.
    if (!m_strSavePath.empty() && m_strSavePath.front() != '/') {
        COptionsMessageBox::Show(this, QMessageBox::Warning, tr("录像文件夹必须是以 / 开头的完整路径。"),
                                 QMessageBox::Ok);
        m_editSavePath->setFocus();
        m_editSavePath->selectAll();
        return;
    }
    // Recording paths are built by appending to the folder, so a typed folder gets its '/'.
    if (!m_strSavePath.empty() && m_strSavePath.back() != '/')
        m_strSavePath += '/';

    theSettings.row = m_nRows;
    theSettings.col = m_nCols;
    theSettings.fps = m_nFps;
    theSettings.savepath = m_strSavePath;
    theSettings.ssdevdlg = m_bShowDeviceDialog;
    theSettings.tmlabel = m_bTimeLabel;
    theSettings.run = m_bRunAtLogon;
    theSettings.hide = m_bHideWindow;
    theSettings.record = m_bAutoRecord;
    theSettings.face = m_bFaceDetect;
    m_detection->Save();
    const int sel = m_cbSegment->currentIndex();
    // No selection (-1) is stored as 0, which means no segments.
    theSettings.rinterval = sel > 0 ? sel : 0;

    // Ticked: the entry is written (for all users where permitted, else for this user);
    // cleared: the entries are removed. The dialog does not wait for it.
    StartRunAtLogonProc(m_bRunAtLogon ? 1 : 0);

    // The main profile is saved first; the update-check key, the camera list and the storage group
    // are written after it.
    theSettings.Save();
    theSettings.SetInt(kCheckUpdateSection, kCheckUpdateKey, m_bCheckUpdate);
    m_netCameras->Save();
    m_storage->Save();

    // Says the options take effect when recording next starts; the dialog accepts once this
    // message is closed.
    COptionsMessageBox::Show(this, QMessageBox::Information,
                             tr("选项配置将在下次开始录像时生效!"), QMessageBox::Ok);
    accept();
}
