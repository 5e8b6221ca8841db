// The "网络摄像头" group of the options dialog: the user's network cameras in a list with add,
// edit, delete and a connection test that runs off the UI thread. The list is read from the
// profile when the group is made and written back by Save (the dialog's OK). UI thread only.
#pragma once
#include "settings/NetCameraList.h"

#include <QGroupBox>
#include <memory>
#include <vector>

class CNetCameraTestJob;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

class CNetCameraGroup : public QGroupBox {
    Q_OBJECT
public:
    // Control ids; each control's object name is its id.
    static constexpr int kIdList = 1030;
    static constexpr int kIdAdd = 1031;
    static constexpr int kIdEdit = 1032;
    static constexpr int kIdDelete = 1033;
    static constexpr int kIdTest = 1034;
    static constexpr int kIdTestResult = 1035;

    explicit CNetCameraGroup(QWidget* parent = nullptr);
    ~CNetCameraGroup() override;

    const std::vector<NetCamera>& Cameras() const { return m_cameras; }
    // Writes the list into the profile; false when it could not be written.
    bool Save();
    // True while a connection test runs.
    bool Testing() const { return m_test != nullptr; }

    // Row text of a camera: its name and its address with the credentials masked.
    static QString RowText(const NetCamera& camera);
    // A row's tooltip: how the camera is recorded, and its small stream with the credentials masked.
    static QString RowDetails(const NetCamera& camera);

    QPushButton* TestButton() const { return m_btnTest; }
    QLabel* TestResult() const { return m_testResult; }

signals:
    // The list was added to, edited or deleted from.
    void camerasChanged();

public slots:
    void OnAdd();
    void OnEdit();
    void OnDelete();
    void OnTest();

private:
    void Refresh(int selectRow);
    int SelectedRow(const QString& action);
    void UpdateButtons();
    void OnTestPoll();

    std::vector<NetCamera> m_cameras;
    QListWidget* m_list = nullptr;
    QPushButton* m_btnAdd = nullptr;
    QPushButton* m_btnEdit = nullptr;
    QPushButton* m_btnDelete = nullptr;
    QPushButton* m_btnTest = nullptr;
    QLabel* m_testResult = nullptr;
    QTimer* m_testPoll = nullptr;
    std::unique_ptr<CNetCameraTestJob> m_test;
    QString m_testName;  // name of the camera under test, for the result line
    NetCamera m_tested;  // the camera the result line is about
    bool m_testGone = false;  // that camera was deleted or changed: its result is not shown
    // Clears the result line when it is about a camera that is no longer in the list as it was.
    void ForgetTestOf(const NetCamera& camera);
};
