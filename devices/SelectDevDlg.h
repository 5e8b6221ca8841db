// The camera selection dialog: lists every camera with a tick and its capture size and turns the ticked rows (or, silently, every camera) into a DeviceList. UI thread only.
#pragma once
#include "devices/CameraDS.h"
#include "devices/DeviceEntry.h"

#include <QDialog>
#include <QPersistentModelIndex>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

class CSelectDevDlg : public QDialog {
    Q_OBJECT
public:
    // Dialog and control ids; each widget carries its id as objectName.
    enum { IDD = 104, IDC_OK = 1, IDC_CANCEL = 2, IDC_DEVICE_LIST = 1024 };
    // Column widths in pixels; the size column takes the rest of the list's width.
    static constexpr int kNameColumnWidth = 140;
    static constexpr int kActionColumnWidth = 100;
    // The widths used: at least the constants above, and wide enough for the header texts and
    // the "点击设置属性" text in the language of the interface.
    int NameColumnWidth() const;
    int ActionColumnWidth() const;

    explicit CSelectDevDlg(QWidget* parent = nullptr);
    ~CSelectDevDlg() override;

    // Fills the list and runs the dialog modally. Returns QDialog::Accepted after OK, when
    // m_deviceList holds the ticked cameras, or QDialog::Rejected (the list is left as it was).
    // With "task" as the first program argument the dialog confirms itself without showing.
    int exec() override;
    // Puts every camera into m_deviceList without showing anything; returns the entry count.
    int CollectAllDevices();

    // Size text "WxH" -> width, height: split at the first lower-case x, blanks trimmed, each part
    // read as an optional sign and decimal digits; a 0 (or unreadable) part becomes 640 or 480.
    static void ParseSizeText(const std::string& text, int& width, int& height);
    // The capture size text of a camera: section "camera", key "size<index>", default "640x480".
    static std::string ReadSizeText(int deviceIndex);
    // True when the first argument after the program path is "task", in any case.
    static bool IsTaskArgument(const QStringList& args);

    // Replaces QCoreApplication::arguments() for the "task" check.
    void SetArguments(const QStringList& args) { m_arguments = args; }
    // Where the cameras are looked for (default /dev and the real V4L2 query).
    void SetCameraFolder(const std::string& folder, CCameraDS::NodeProbe probe = nullptr);
    // Replaces the V4L2 frame size query the size chooser uses (default ListV4l2FrameSizes).
    using FrameSizeLister = std::function<std::vector<cv::Size>(const std::string& node)>;
    void SetFrameSizeLister(FrameSizeLister lister) { m_frameSizes = std::move(lister); }

    QTreeWidget* DeviceListCtrl() const { return m_lstDevices; }
    // The line beside the buttons that says why OK did not close the dialog (empty otherwise).
    QLabel* HintLabel() const { return m_lblHint; }

    // Confirms the dialog (OK button, Enter): same as OnOK.
    void accept() override;

    DeviceList m_deviceList;

protected:
    void OnInitDialog();
    void OnOK();
    void OnClickDeviceList(const QModelIndex& index);
    // "点击设置属性" of a row: the size chooser of that camera; a chosen size is stored in
    // camera/size<row> and shown in the row.
    void OnSetProperties(int row);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CCameraDS MakeCameraEnumerator() const;

    QTreeWidget* m_lstDevices = nullptr;
    QPushButton* m_btnOk = nullptr;
    QLabel* m_lblHint = nullptr;
    QPushButton* m_btnCancel = nullptr;
    std::optional<QStringList> m_arguments;
    std::string m_cameraFolder = "/dev";
    CCameraDS::NodeProbe m_probe;
    FrameSizeLister m_frameSizes;
    std::vector<CameraSource> m_sources;  // the listed cameras, row by row
    std::vector<int> m_numbers;           // their lasting numbers, row by row
    // Row and check state under the last mouse press, to tell a click on the box (which the list
    // flips itself) from a click on the row text.
    QPersistentModelIndex m_pressIndex;
    int m_pressCheckState = -1;
};
