/*
 * Keeps the network camera list in m_cameras, which is loaded from theSettings when the group is
 * built. After every add, edit or delete, Refresh rebuilds the list widget from it, updates the
 * buttons and emits camerasChanged. Add and edit go through CNetCameraEditDlg, and edit and delete
 * first need a selected row from SelectedRow. Only one CNetCameraTestJob runs at a time: OnTest
 * starts it with a 100 ms timer, and OnTestPoll shows its result once the job has finished.
 * ForgetTestOf and m_testGone keep a result from being shown for a camera that was edited or
 * deleted while it was tested.
 */
#include "options/NetCameraGroup.h"

#include "devices/CameraDS.h"
#include "devices/NetCameraUrl.h"
#include "options/NetCameraEditDlg.h"
#include "options/NetCameraTestJob.h"
#include "options/OptionsMessageBox.h"
#include "settings/SettingsStore.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Converts using the string's explicit size, so the UTF-8 bytes are taken as they are and no
// terminating null is needed.
QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString DisplayName(const NetCamera& camera) { return Utf8(CCameraDS::NetworkCameraName(camera)); }

}  // namespace

CNetCameraGroup::CNetCameraGroup(QWidget* parent)
    : QGroupBox(tr("网络摄像头"), parent), m_cameras(NetCameraList::Load(theSettings))
{
    m_list = new QListWidget(this);
    m_list->setObjectName(QString::number(kIdList));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setTextElideMode(Qt::ElideMiddle);
    // The list is between four and six font line heights tall, each bound plus 8 pixels.
    m_list->setMinimumHeight(m_list->fontMetrics().height() * 4 + 8);
    m_list->setMaximumHeight(m_list->fontMetrics().height() * 6 + 8);

    auto button = [this](const QString& text, int id) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::number(id));
        // Not auto-default, so a focused group button does not take Enter away from the dialog's
        // default OK button.
        b->setAutoDefault(false);
        return b;
    };
    m_btnAdd = button(tr("添加"), kIdAdd);
    m_btnEdit = button(tr("编辑"), kIdEdit);
    m_btnDelete = button(tr("删除"), kIdDelete);
    m_btnTest = button(tr("测试"), kIdTest);

    m_testResult = new QLabel(this);
    m_testResult->setObjectName(QString::number(kIdTestResult));
    m_testResult->setWordWrap(true);
    // Plain text, so camera names and test messages are never read as rich text.
    m_testResult->setTextFormat(Qt::PlainText);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_btnAdd);
    buttons->addWidget(m_btnEdit);
    buttons->addWidget(m_btnDelete);
    buttons->addWidget(m_btnTest);
    buttons->addStretch(1);
    auto* grid = new QGridLayout(this);
    grid->addWidget(m_list, 0, 0);
    grid->addLayout(buttons, 0, 1);
    grid->addWidget(m_testResult, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);

    m_testPoll = new QTimer(this);
    m_testPoll->setInterval(100);
    connect(m_testPoll, &QTimer::timeout, this, &CNetCameraGroup::OnTestPoll);
    connect(m_btnAdd, &QPushButton::clicked, this, &CNetCameraGroup::OnAdd);
    connect(m_btnEdit, &QPushButton::clicked, this, &CNetCameraGroup::OnEdit);
    connect(m_btnDelete, &QPushButton::clicked, this, &CNetCameraGroup::OnDelete);
    connect(m_btnTest, &QPushButton::clicked, this, &CNetCameraGroup::OnTest);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CNetCameraGroup::OnEdit);
    // A selection change only affects which buttons are enabled; each action reads the current row
    // again when it runs.
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });

    // Selects the first camera when there is one; -1 leaves no row selected.
    Refresh(m_cameras.empty() ? -1 : 0);
}

CNetCameraGroup::~CNetCameraGroup() = default;

QString CNetCameraGroup::RowText(const NetCamera& camera)
{
    // The address passes through MaskUrlCredentials before it is displayed.
    return QStringLiteral("%1 — %2").arg(DisplayName(camera), Utf8(MaskUrlCredentials(camera.url)));
}

QString CNetCameraGroup::RowDetails(const NetCamera& camera)
{
    QString text = tr("录像方式：%1").arg(camera.copy ? tr("原始码流") : tr("转码加时间标签"));
    if (!camera.suburl.empty())
        text += "\n" + tr("子码流：%1").arg(Utf8(MaskUrlCredentials(camera.suburl)));
    return text;
}

bool CNetCameraGroup::Save()
{
    return NetCameraList::Save(theSettings, m_cameras);
}

void CNetCameraGroup::Refresh(int selectRow)
{
    // Rebuilds every row from m_cameras, so row i is always camera i. After clear no row is
    // current, so a selectRow of -1 or past the end leaves nothing selected.
    m_list->clear();
    for (const NetCamera& camera : m_cameras) {
        m_list->addItem(RowText(camera));
        m_list->item(m_list->count() - 1)->setToolTip(RowDetails(camera));
    }
    if (selectRow >= 0 && selectRow < m_list->count())
        m_list->setCurrentRow(selectRow);
    UpdateButtons();
    // Emitted on every rebuild, the one in the constructor included, so listeners can recount the
    // cameras.
    emit camerasChanged();
}

void CNetCameraGroup::ForgetTestOf(const NetCamera& camera)
{
    // Returns unless the camera equals the one last tested (by NetCamera's operator==) and there
    // is a shown result or a running test to forget.
    if (!(camera == m_tested) || (m_testResult->text().isEmpty() && !m_test))
        return;
    m_testResult->clear();
    m_testGone = true;
}

void CNetCameraGroup::UpdateButtons()
{
    const bool selected = m_list->currentRow() >= 0;
    m_btnEdit->setEnabled(selected);
    m_btnDelete->setEnabled(selected);
    // Test stays disabled while a job exists, which keeps it to one test at a time.
    m_btnTest->setEnabled(selected && !m_test);
    // Add is capped at NetCameraList::kMaxCameras; OnAdd checks the same cap again.
    m_btnAdd->setEnabled(m_cameras.size() < static_cast<size_t>(NetCameraList::kMaxCameras));
}

int CNetCameraGroup::SelectedRow(const QString& action)
{
    const int row = m_list->currentRow();
    // Checks m_cameras as well as the widget, because the public slots can be called when no valid
    // row is current.
    if (row >= 0 && static_cast<size_t>(row) < m_cameras.size())
        return row;
    COptionsMessageBox::Show(this, QMessageBox::Information,
                             tr("请先在列表中选择要%1的网络摄像头。").arg(action));
    return -1;
}

void CNetCameraGroup::OnAdd()
{
    if (m_cameras.size() >= static_cast<size_t>(NetCameraList::kMaxCameras))
        return;
    // The dialog starts from an empty NetCamera; when accepted, the camera is appended and
    // selected as the last row.
    CNetCameraEditDlg dlg(this, NetCamera{}, true);
    if (dlg.exec() != QDialog::Accepted)
        return;
    m_cameras.push_back(dlg.Camera());
    Refresh(static_cast<int>(m_cameras.size()) - 1);
}

void CNetCameraGroup::OnEdit()
{
    const int row = SelectedRow(tr("编辑"));
    if (row < 0)
        return;
    CNetCameraEditDlg dlg(this, m_cameras[static_cast<size_t>(row)], false);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // Only a real change drops the shown result. ForgetTestOf gets the old value, because m_tested
    // holds the camera as it was when tested.
    if (!(dlg.Camera() == m_cameras[static_cast<size_t>(row)]))
        ForgetTestOf(m_cameras[static_cast<size_t>(row)]);
    m_cameras[static_cast<size_t>(row)] = dlg.Camera();
    Refresh(row);
}

void CNetCameraGroup::OnDelete()
{
    const int row = SelectedRow(tr("删除"));
    if (row < 0)
        return;
    const QString question = tr("确定要删除网络摄像头“%1”吗？").arg(DisplayName(m_cameras[static_cast<size_t>(row)]));
    if (COptionsMessageBox::Show(this, QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) != QMessageBox::Yes)
        return;
    // Called before the erase, while the reference into m_cameras is still valid.
    ForgetTestOf(m_cameras[static_cast<size_t>(row)]);
    m_cameras.erase(m_cameras.begin() + row);
    // Selects the row that moved into the deleted one's place, or the new last row. For example,
    // deleting row 2 of 3 leaves 2 rows and selects row 1; an emptied list gives -1, so nothing is
    // selected.
    Refresh(std::min(row, static_cast<int>(m_cameras.size()) - 1));
}

void CNetCameraGroup::OnTest()
{
    if (m_test)
        return;
    const int row = SelectedRow(tr("测试"));
    if (row < 0)
        return;
    const NetCamera& camera = m_cameras[static_cast<size_t>(row)];
    m_testName = DisplayName(camera);
    // A copy, so later edits of the list do not change which camera the result line is about.
    m_tested = camera;
    m_testGone = false;
    m_test = std::make_unique<CNetCameraTestJob>(camera.url, camera.suburl);
    // The wait shown is, per stream, two open timeouts plus one read timeout in milliseconds,
    // truncated to whole seconds, and it is doubled when there is a small stream.
    const int streams = camera.suburl.empty() ? 1 : 2;
    m_testResult->setText(tr("正在测试“%1”，请稍候（最多约 %2 秒）……")
                              .arg(m_testName)
                              .arg(streams * (kNetOpenTimeoutMs * 2 + kNetReadTimeoutMs) / 1000));
    UpdateButtons();
    // The job is polled every 100 ms on the UI thread; its thread sends no signal.
    m_testPoll->start();
}

void CNetCameraGroup::OnTestPoll()
{
    if (!m_test || !m_test->Finished())
        return;
    m_testPoll->stop();
    // Both results are read before reset, because the job's state goes away with it.
    QString text = tr("“%1”：%2").arg(m_testName, Utf8(m_test->Result().message));
    if (m_test->TestedSmallStream())
        text += "\n" + tr("子码流：%1").arg(Utf8(m_test->SmallResult().message));
    // Destroying a finished job joins its thread at once.
    m_test.reset();
    // When the camera was changed or deleted meanwhile, the text is dropped, but the buttons are
    // still updated so Test becomes enabled again.
    if (!m_testGone)
        m_testResult->setText(text);
    UpdateButtons();
}
