// Folder browse dialog: an edit box above a folder tree of the file system; a typed folder is
// checked and, after asking, created level by level before the dialog closes. UI thread only
// (the path checks are pure and may be called from any thread).
#pragma once
#include <QDialog>
#include <string>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTreeView;

class CPathDialog : public QDialog {
    Q_OBJECT
public:
    // Control ids, also the controls' object names.
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;
    static constexpr int kIdTree = 14145;
    static constexpr int kIdStatus = 14147;
    static constexpr int kIdEdit = 14148;

    // Results of CheckOrCreatePath.
    enum PathCheck { PathValid = 0, PathInvalid = 1, PathCannotCreate = 2 };
    enum PathMode { ModeCheckOnly = 0, ModeCreate = 1 };

    // initialFolder is selected in the tree when the dialog opens; empty selects the process's
    // current directory.
    explicit CPathDialog(const std::string& initialFolder, QWidget* parent = nullptr);

    // Runs the dialog: 1 when a path was accepted, -1 otherwise (Cancel, closing the window).
    virtual int DoModal();
    // The accepted path exactly as typed or as taken from the tree; meaningful after DoModal
    // returned 1.
    std::string GetPathName() const { return m_szPath; }

    // Checks an absolute POSIX folder path component by component and, in create mode, creates
    // it level by level. Returns PathValid, PathInvalid (not absolute, empty component, trailing
    // '/', bad name) or PathCannotCreate (creation stopped at a level that could not be made a
    // folder; the levels made before it stay).
    static int CheckOrCreatePath(const std::string& path, PathMode mode);
    // True when name is a usable folder name: not empty, no leading or trailing tab, blank or
    // '.', and none of " * / : < > ? \ | (nor a NUL byte).
    static bool IsValidFolderName(const std::string& name);
    // Checks a typed path, asks whether a missing folder is to be created and creates it.
    // Reports problems in message boxes. 0 accepts the path; non-zero keeps the dialog open.
    static int ValidateTypedPath(const std::string& path, QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    QTreeView* tree() const { return m_tree; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* newFolderButton() const { return m_newFolder; }
    // Makes a folder of that name in the selected folder and selects it; reports a bad name or a
    // failure in a message box and returns false.
    bool MakeFolder(const QString& name);
    // Asks for the new folder's name, then MakeFolder. The question goes through this, so tests
    // can answer it (an empty answer makes nothing).
    static QString (*s_askFolderName)(QWidget* parent);
    QFileSystemModel* model() const { return m_model; }

public slots:
    void OnNewFolder();
    void OnTypedPathChanged();
    void OnAccept();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void OnSelectionChanged(const QModelIndex& current);

private:
    void SelectInitialFolder();

    std::string m_strCaption;
    std::string m_strInitialFolder;
    std::string m_szPath;
    bool m_bAccepted = false;

    QLabel* m_title = nullptr;
    QLineEdit* m_edit = nullptr;
    QTreeView* m_tree = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_newFolder = nullptr;
    QString m_pendingScroll;  // the folder to bring into view once its parent has been listed
    QFileSystemModel* m_model = nullptr;
};
