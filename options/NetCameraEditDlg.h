// The edit dialog of one network camera in the options: its name and its stream address. Refuses
// an empty name and an address ValidateNetCameraUrl refuses, with a message box. UI thread only.
#pragma once
#include "settings/NetCameraList.h"

#include <QDialog>

class QLineEdit;

class CNetCameraEditDlg : public QDialog {
    Q_OBJECT
public:
    // Control ids; each widget carries its id as objectName.
    enum { IDC_OK = 1, IDC_CANCEL = 2, IDC_NAME = 1041, IDC_URL = 1042 };

    // adding: the caption says a camera is added (else edited); camera fills the two boxes.
    CNetCameraEditDlg(QWidget* parent, const NetCamera& camera, bool adding);

    // The name and address as accepted (blanks at either end removed); valid after OK.
    NetCamera Camera() const { return m_camera; }

    void accept() override;

private:
    QLineEdit* m_editName = nullptr;
    QLineEdit* m_editUrl = nullptr;
    NetCamera m_camera;
};
