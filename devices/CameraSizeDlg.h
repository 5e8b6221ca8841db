// The capture size chooser of one camera, opened from the camera selection dialog: a list of the
// sizes the camera reports, or free entry when it reports none (network and demo cameras).
// UI thread only.
#pragma once
#include <QDialog>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

class QComboBox;
class QLabel;

class CCameraSizeDlg : public QDialog {
    Q_OBJECT
public:
    // Control ids; each widget carries its id as objectName.
    enum { IDC_OK = 1, IDC_CANCEL = 2, IDC_SIZE = 1101, IDC_HINT = 1102, IDC_ERROR = 1103 };

    // cameraText names the camera (its row text); offered are the sizes it reports (empty: the
    // size is typed); current is its size text now; networkCamera adds the hint that a network
    // camera sends the size set in the camera itself.
    CCameraSizeDlg(QWidget* parent, const QString& cameraText, const std::vector<cv::Size>& offered,
                   const std::string& current, bool networkCamera = false);

    // The chosen size text ("1280x720"), valid after the dialog was accepted.
    std::string SizeText() const { return m_sizeText; }

    // Accepts only a size of CameraSize::ParseStrict's form; otherwise says so in the dialog.
    void accept() override;

private:
    QComboBox* m_cbSize = nullptr;
    QLabel* m_error = nullptr;
    std::string m_sizeText;
};
