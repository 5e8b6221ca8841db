#include "options/NetCameraEditDlg.h"

#include "devices/NetCameraUrl.h"
#include "options/OptionsMessageBox.h"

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

    m_editName = new QLineEdit(QString::fromStdString(camera.name), this);
    m_editName->setObjectName(QString::number(IDC_NAME));
    m_editName->setMaxLength(100);
    m_editUrl = new QLineEdit(QString::fromStdString(camera.url), this);
    m_editUrl->setObjectName(QString::number(IDC_URL));
    m_editUrl->setMinimumWidth(380);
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
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &CNetCameraEditDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CNetCameraEditDlg::reject);

    auto* form = new QFormLayout;
    form->addRow(tr("名称："), m_editName);
    form->addRow(tr("地址："), m_editUrl);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* main = new QVBoxLayout(this);
    main->addLayout(form);
    main->addWidget(hint);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);
}

void CNetCameraEditDlg::accept()
{
    const std::string name = m_editName->text().trimmed().toStdString();
    const std::string url = m_editUrl->text().trimmed().toStdString();
    if (name.empty()) {
        COptionsMessageBox::Show(this, QMessageBox::Warning, tr("请输入网络摄像头的名称。"));
        m_editName->setFocus();
        return;
    }
    std::string message;
    if (!ValidateNetCameraUrl(url, &message)) {
        COptionsMessageBox::Show(this, QMessageBox::Warning, QString::fromStdString(message));
        m_editUrl->setFocus();
        return;
    }
    m_camera = NetCamera{name, url};
    QDialog::accept();
}
