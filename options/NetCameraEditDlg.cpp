/*
 * Dialog for adding or editing one network camera: name, main address, optional sub-stream address
 * and recording mode. Each address is shown without its password, which sits in its own masked
 * box. A password typed into an address moves into that box when editing ends. accept joins each
 * address with its password, checks name and addresses, and replaces m_camera only when all of
 * them pass.
 */
#include "options/NetCameraEditDlg.h"

#include "devices/NetCameraUrl.h"
#include "options/OptionsMessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CNetCameraEditDlg::CNetCameraEditDlg(QWidget* parent, const NetCamera& camera, bool adding)
    : QDialog(parent), m_camera(camera)
{
    setWindowTitle(adding ? tr("添加网络摄像头") : tr("编辑网络摄像头"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    // Splitting the stored URLs fills the address boxes without credentials; the passwords go to
    // the password boxes created below.
    const UrlPassword mainStream = SplitUrlPassword(camera.url);
    const UrlPassword sub = SplitUrlPassword(camera.suburl);
    m_editName = new QLineEdit(QString::fromStdString(camera.name), this);
    m_editName->setObjectName(QString::number(IDC_NAME));
    m_editName->setMaxLength(100);
    m_editUrl = new QLineEdit(QString::fromStdString(mainStream.address), this);
    m_editUrl->setObjectName(QString::number(IDC_URL));
    m_editUrl->setMinimumWidth(380);
    m_editSubUrl = new QLineEdit(QString::fromStdString(sub.address), this);
    m_editSubUrl->setObjectName(QString::number(IDC_SUBURL));
    m_editSubUrl->setPlaceholderText(tr("可选：摄像头的子码流，用于预览和侦测"));
    auto passwordBox = [this](const std::string& password, int id) {
        auto* box = new QLineEdit(QString::fromStdString(password), this);
        box->setObjectName(QString::number(id));
        box->setEchoMode(QLineEdit::Password);
        box->setPlaceholderText(tr("无密码"));
        return box;
    };
    m_editPassword = passwordBox(mainStream.password, IDC_PASSWORD);
    m_editSubPassword = passwordBox(sub.password, IDC_SUBPASSWORD);
    m_showPassword = new QCheckBox(tr("显示密码"), this);
    m_showPassword->setObjectName(QString::number(IDC_SHOW_PASSWORD));
    // One checkbox shows or masks both password boxes together.
    connect(m_showPassword, &QCheckBox::toggled, this, [this](bool shown) {
        const auto mode = shown ? QLineEdit::Normal : QLineEdit::Password;
        m_editPassword->setEchoMode(mode);
        m_editSubPassword->setEchoMode(mode);
    });
    // Leaving an address box moves a password written inside it into the matching password box; an
    // address without one leaves that box as it is.
    connect(m_editUrl, &QLineEdit::editingFinished, this, [this] { TakePassword(m_editUrl, m_editPassword); });
    connect(m_editSubUrl, &QLineEdit::editingFinished, this,
            [this] { TakePassword(m_editSubUrl, m_editSubPassword); });
    m_recording = new QComboBox(this);
    m_recording->setObjectName(QString::number(IDC_RECORDING));
    m_recording->addItem(tr("原始码流"));
    m_recording->addItem(tr("转码加时间标签"));
    // Index 0 means copy (keep the original stream) and 1 means transcode with a time label;
    // accept maps back with currentIndex() == 0.
    m_recording->setCurrentIndex(camera.copy ? 0 : 1);
    auto* cost = new QLabel(tr("原始码流：几乎不占用 CPU，保存摄像头自己的画质，画面中没有时间标签；"
                               "设置了子码流时，预览和侦测用子码流，录像仍保存主码流。\n"
                               "转码加时间标签：每个摄像头要占用一部分 CPU 核心，画面中有时间标签。"),
                            this);
    cost->setObjectName(QString::number(IDC_RECORDING_NOTE));
    cost->setWordWrap(true);
    auto* hint = new QLabel(tr("支持 rtsp://、rtsps://、http://、https:// 开头的地址（MJPEG 或 FFmpeg 能读的视频流），例如：\n"
                               "rtsp://用户名:密码@192.168.1.64:554/Streaming/Channels/101\n"
                               "http://192.168.1.20:8080/video\n"
                               "用户名或密码中的 @ : / 等字符请写成 %40 %3A %2F。"),
                            this);
    hint->setWordWrap(true);

    auto* ok = new QPushButton(tr("确定"), this);
    ok->setObjectName(QString::number(IDC_OK));
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("取消"), this);
    cancel->setObjectName(QString::number(IDC_CANCEL));
    // Only OK answers Enter; Cancel does not become the default button when it has focus.
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &CNetCameraEditDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CNetCameraEditDlg::reject);

    auto* form = new QFormLayout;
    form->addRow(tr("名称："), m_editName);
    form->addRow(tr("地址："), m_editUrl);
    form->addRow(tr("密码："), m_editPassword);
    form->addRow(tr("子码流地址："), m_editSubUrl);
    form->addRow(tr("子码流密码："), m_editSubPassword);
    form->addRow(QString(), m_showPassword);
    form->addRow(tr("录像方式："), m_recording);
    form->addRow(QString(), cost);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* main = new QVBoxLayout(this);
    main->addLayout(form);
    main->addWidget(hint);
    main->addLayout(buttons);
    // SetFixedSize keeps the dialog at its layout's size hint, so it cannot be resized.
    main->setSizeConstraint(QLayout::SetFixedSize);
}

void CNetCameraEditDlg::accept()
{
    const std::string name = m_editName->text().trimmed().toStdString();
    const std::string url = Joined(m_editUrl, m_editPassword);
    // An empty name is reported before either address is checked, and focus returns to the name
    // box.
    if (name.empty()) {
        COptionsMessageBox::Show(this, QMessageBox::Warning, tr("请输入网络摄像头的名称。"));
        m_editName->setFocus();
        return;
    }
    // A blank sub-stream address means no sub-stream, whatever its password box holds; only a
    // non-empty one is joined and checked.
    const std::string subUrl = m_editSubUrl->text().trimmed().isEmpty() ? std::string() : Joined(m_editSubUrl, m_editSubPassword);
    // The main address is checked first; the first failure shows its message and keeps the dialog
    // open with m_camera unchanged.
    if (!CheckUrl(m_editUrl, url) || (!subUrl.empty() && !CheckUrl(m_editSubUrl, subUrl)))
        return;
    m_camera = NetCamera{name, url, subUrl, m_recording->currentIndex() == 0};
    QDialog::accept();
}

void CNetCameraEditDlg::TakePassword(QLineEdit* address, QLineEdit* password)
{
    const UrlPassword split = SplitUrlPassword(address->text().toStdString());
    // Without a password in the address nothing changes, so a password already in the box is kept.
    if (!split.hasPassword)
        return;
    address->setText(QString::fromStdString(split.address));
    password->setText(QString::fromStdString(split.password));
}

std::string CNetCameraEditDlg::Joined(QLineEdit* address, QLineEdit* password)
{
    // A password typed into the address itself is the newest word on it.
    const std::string typed = address->text().trimmed().toStdString();
    // Only the address is trimmed; the password box text is joined exactly as typed, spaces
    // included.
    if (SplitUrlPassword(typed).hasPassword)
        return typed;
    return JoinUrlPassword(typed, password->text().toStdString());
}

bool CNetCameraEditDlg::CheckUrl(QLineEdit* edit, const std::string& url)
{
    std::string message;
    // On failure the message filled in by ValidateNetCameraUrl becomes the warning, and focus
    // moves to the box holding that address.
    if (ValidateNetCameraUrl(url, &message))
        return true;
    COptionsMessageBox::Show(this, QMessageBox::Warning, QString::fromStdString(message));
    edit->setFocus();
    return false;
}
