/*
 * Builds and checks the capture size chooser of one camera. When the camera reports sizes, the
 * constructor lists them in one combo box and selects the current size if it matches one of them.
 * When it reports none, the box becomes editable, lists a few usual sizes and shows the current
 * text as typed. A hint label says which case applies, and an error label stays hidden until
 * accept turns down the text. accept runs the combo's text through CameraSize::ParseStrict, so
 * m_sizeText is set and the dialog closes only once the text passes those bounds.
 */
#include "devices/CameraSizeDlg.h"

#include "devices/CameraSize.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Offered for free entry, beside the camera's current size.
const char* const kUsualSizes[] = {"320x240", "640x480", "800x600", "1280x720", "1920x1080"};

}  // namespace

CCameraSizeDlg::CCameraSizeDlg(QWidget* parent, const QString& cameraText, const std::vector<cv::Size>& offered,
                               const std::string& current, bool networkCamera)
    : QDialog(parent)
{
    setWindowTitle(tr("设置摄像头属性"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    auto* title = new QLabel(tr("%1 的采集尺寸（宽x高）：").arg(cameraText), this);
    title->setWordWrap(true);
    m_cbSize = new QComboBox(this);
    m_cbSize->setObjectName(QString::number(IDC_SIZE));
    const QString currentText = QString::fromStdString(current);
    if (offered.empty()) {
        // Free entry, with a few usual sizes to pick from.
        m_cbSize->setEditable(true);
        // NoInsert keeps a typed text from being added to the list when Enter is pressed, so the
        // list stays the usual sizes.
        m_cbSize->setInsertPolicy(QComboBox::NoInsert);
        for (const char* s : kUsualSizes)
            m_cbSize->addItem(QString::fromLatin1(s));
        // The first addItem selected "320x240"; clearing the selection leaves the edit field with
        // only the current text and no list entry marked.
        m_cbSize->setCurrentIndex(-1);
        m_cbSize->setEditText(currentText);
    } else {
        for (const cv::Size& s : offered)
            m_cbSize->addItem(QString::fromStdString(CameraSize::Text(s)));
        cv::Size now;
        // The current text is normalised through ParseStrict and Text before the lookup, so " 640
        // X 480" still finds the listed "640x480". A text that fails ParseStrict, or a size that
        // is not listed, falls back to the first offered size.
        const int at = CameraSize::ParseStrict(current, now)
                           ? m_cbSize->findText(QString::fromStdString(CameraSize::Text(now)))
                           : -1;
        m_cbSize->setCurrentIndex(at >= 0 ? at : 0);
    }

    auto* hint = new QLabel(this);
    hint->setObjectName(QString::number(IDC_HINT));
    hint->setWordWrap(true);
    if (!offered.empty())
        hint->setText(tr("列出的是摄像头自己报告的尺寸。"));
    else if (networkCamera)
        hint->setText(tr("网络摄像头按它自己的设置发送画面，录像的实际尺寸以摄像头送来的画面为准。"));
    else
        hint->setText(tr("请输入宽和高，例如 640x480。"));

    m_error = new QLabel(this);
    m_error->setObjectName(QString::number(IDC_ERROR));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_error->hide();

    auto* ok = new QPushButton(tr("确定"), this);
    ok->setObjectName(QString::number(IDC_OK));
    // As the default button, OK takes Enter typed in the size field. Cancel has autoDefault off,
    // so focusing it never makes it the Enter target.
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("取消"), this);
    cancel->setObjectName(QString::number(IDC_CANCEL));
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &CCameraSizeDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CCameraSizeDlg::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* main = new QVBoxLayout(this);
    main->addWidget(title);
    main->addWidget(m_cbSize);
    main->addWidget(hint);
    main->addWidget(m_error);
    main->addLayout(buttons);
    // With SetFixedSize the dialog follows its layout's size hint, so it grows when the error
    // label appears and cannot be resized by hand.
    main->setSizeConstraint(QLayout::SetFixedSize);
}

void CCameraSizeDlg::accept()
{
    cv::Size size;
    // currentText is the typed text in free entry and the selected item otherwise, so both cases
    // pass the same check.
    if (!CameraSize::ParseStrict(m_cbSize->currentText().toStdString(), size)) {
        m_error->setText(tr("请按“宽x高”的格式输入尺寸，例如 1280x720；宽和高都在 %1 到 %2 之间。")
                             .arg(CameraSize::kMinExtent)
                             .arg(CameraSize::kMaxExtent));
        m_error->show();
        // Returning without QDialog::accept keeps the dialog open and leaves m_sizeText as it was.
        m_cbSize->setFocus();
        return;
    }
    // The size is stored in Text's form, so an entry of "1280 X 720" is kept as "1280x720".
    m_sizeText = CameraSize::Text(size);
    QDialog::accept();
}
