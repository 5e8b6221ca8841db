// The edit dialog of one network camera in the options: its name, its stream address, its small
// stream's address (optional) and how it is recorded (原始码流 / 转码加时间标签), with what each
// costs. The passwords of the addresses stand in boxes of their own, masked unless 显示密码 is
// ticked; a password typed into an address moves into its box. Refuses an empty name and
// addresses ValidateNetCameraUrl refuses, with a message box. UI thread only.
#pragma once
#include "settings/NetCameraList.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;

class CNetCameraEditDlg : public QDialog {
    Q_OBJECT
public:
    // Control ids; each widget carries its id as objectName.
    enum {
        IDC_OK = 1,
        IDC_CANCEL = 2,
        IDC_NAME = 1041,
        IDC_URL = 1042,
        IDC_SUBURL = 1043,
        IDC_RECORDING = 1044,  // combo box: 0 原始码流, 1 转码加时间标签
        IDC_RECORDING_NOTE = 1045,
        IDC_PASSWORD = 1046,       // the main address's password
        IDC_SUBPASSWORD = 1047,    // the small stream's password
        IDC_SHOW_PASSWORD = 1048,  // check box: the passwords in clear while ticked
    };

    // adding: the caption says a camera is added (else edited); camera fills the boxes.
    CNetCameraEditDlg(QWidget* parent, const NetCamera& camera, bool adding);

    // The camera as accepted (blanks at either end of the texts removed); valid after OK.
    NetCamera Camera() const { return m_camera; }

    void accept() override;

private:
    bool CheckUrl(QLineEdit* edit, const std::string& url);
    // Moves a password typed into the address box into the password box.
    static void TakePassword(QLineEdit* address, QLineEdit* password);
    // The address of the boxes with its password put back.
    static std::string Joined(QLineEdit* address, QLineEdit* password);

    QLineEdit* m_editName = nullptr;
    QLineEdit* m_editUrl = nullptr;
    QLineEdit* m_editSubUrl = nullptr;
    QLineEdit* m_editPassword = nullptr;
    QLineEdit* m_editSubPassword = nullptr;
    QCheckBox* m_showPassword = nullptr;
    QComboBox* m_recording = nullptr;
    NetCamera m_camera;
};
