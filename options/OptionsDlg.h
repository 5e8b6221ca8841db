// Options dialog (dialog 138): grid size, recording folder, frame rate, time label, camera
// selection, segment length, face flag, the network cameras and the start-up options, on pages
// of a resizable dialog; OK stores them in the settings. UI thread only.
#pragma once
#include <QDialog>
#include <functional>
#include <string>

class CDetectionGroup;
class CNetCameraGroup;
class CStorageGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

class COptionsDlg : public QDialog {
    Q_OBJECT
public:
    // Dialog and control ids; each control's object name is its id.
    static constexpr int kIdd = 138;
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;
    static constexpr int kIdRows = 1007;
    static constexpr int kIdCols = 1008;
    static constexpr int kIdSavePath = 1010;
    static constexpr int kIdBrowse = 1011;
    static constexpr int kIdPicture = 1013;
    static constexpr int kIdRunAtLogon = 1014;
    static constexpr int kIdTimeLabel = 1015;
    static constexpr int kIdAutoRecord = 1016;
    static constexpr int kIdDeviceInfo = 1017;
    static constexpr int kIdFps = 1018;
    static constexpr int kIdHideWindow = 1019;
    static constexpr int kIdShowDeviceDialog = 1020;
    static constexpr int kIdFaceDetect = 1021;
    static constexpr int kIdSegment = 1022;

    // countDevices gives the number of cameras found (called once while the dialog opens; an
    // empty function counts none). The dialog is filled from the cached settings at once; exec()
    // runs it, and OK stores every field.
    // storageUsage gives the line on the space the recordings use (the storage group).
    explicit COptionsDlg(QWidget* parent = nullptr, std::function<int()> countDevices = {},
                         std::function<QString()> storageUsage = {});

    // Whether the program looks for a newer version when it starts (profile auto/checkupdate,
    // on when missing).
    static constexpr const char* kCheckUpdateSection = "auto";
    static constexpr const char* kCheckUpdateKey = "checkupdate";
    static bool CheckUpdateAtStart();

    // The pages of the dialog, one per concern; a new group of options gets a page of its own.
    QTabWidget* Pages() const { return m_pages; }
    // Adds a page holding the groups, one under the other; returns it.
    QWidget* AddPage(const QString& title, const QList<QWidget*>& groups);

    // Grid proposal for n cameras: 1 for none, else the square root of n rounded up.
    static int ProposeGridSize(int n);
    // Strict decimal integer as a number box accepts it (blanks around it allowed, int range).
    static bool ParseInteger(const QString& text, int* value);

    // Copies members to the controls (false) or the controls to the members (true), in the
    // binding order. Reading stops at the first number box without an integer: "Enter an
    // integer." is shown, that box gets the focus, the later members keep their values and the
    // result is false.
    bool UpdateData(bool saveAndValidate = true);

public slots:
    void OnBrowseFolder();
    void OnRunAtLogonClicked();
    void OnOK();

protected:
    void OnInitDialog();
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();

    std::function<int()> m_countDevices;
    int m_otherCameras = 0;  // the cameras found that are not network cameras
    QString DeviceInfoText() const;

    // Members in binding order of the data exchange.
    std::string m_strDeviceInfo;
    int m_nRows = 0;
    int m_nCols = 0;
    std::string m_strSavePath;
    int m_bRunAtLogon = 0;
    int m_bHideWindow = 0;
    int m_bAutoRecord = 0;
    int m_bShowDeviceDialog = 0;
    int m_bTimeLabel = 0;
    int m_nFps = 0;
    QComboBox* m_cbSegment = nullptr;
    int m_bFaceDetect = 0;
    int m_bCheckUpdate = 1;

    QLabel* m_deviceInfo = nullptr;
    QLineEdit* m_editRows = nullptr;
    QLineEdit* m_editCols = nullptr;
    QLineEdit* m_editSavePath = nullptr;
    QLineEdit* m_editFps = nullptr;
    QPushButton* m_browse = nullptr;
    QCheckBox* m_chkRunAtLogon = nullptr;
    QCheckBox* m_chkTimeLabel = nullptr;
    QCheckBox* m_chkAutoRecord = nullptr;
    QCheckBox* m_chkHideWindow = nullptr;
    QCheckBox* m_chkShowDeviceDialog = nullptr;
    QCheckBox* m_chkFaceDetect = nullptr;
    QCheckBox* m_chkCheckUpdate = nullptr;
    QTabWidget* m_pages = nullptr;
    CDetectionGroup* m_detection = nullptr;  // motion detection and its sensitivity
    CNetCameraGroup* m_netCameras = nullptr;
    CStorageGroup* m_storage = nullptr;
    std::function<QString()> m_storageUsage;
};
