/*
 * Lets the user pick or type a recording folder. A QFileSystemModel listing only directories feeds
 * a single-column tree, and selecting a node copies its absolute path into the edit box; each
 * change of that text keeps m_szPath and the OK button in step. OK runs OnAccept, which passes the
 * typed text to ValidateTypedPath. That checks every component with CheckOrCreatePath and asks
 * before creating a missing folder; only then is m_bAccepted set, which DoModal turns into 1 or
 * -1. The new-folder button asks for a name through s_askFolderName and makes the folder inside
 * the selected one.
 */
#include "options/PathDialog.h"
#include "platform/DialogFrame.h"

#include "settings/SettingsStore.h"
#include "options/OptionsMessageBox.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <QFileInfo>
#include <QMessageBox>
#include <QInputDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder; any stat failure counts
// as not a folder.
bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Converts between the file-name bytes held in std::string and QString with Qt's local file-name
// encoding, so non-ASCII paths round-trip.
QString FromLocal(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }
std::string ToLocal(const QString& s) { return QFile::encodeName(s).toStdString(); }

}  // namespace

CPathDialog::CPathDialog(const std::string& initialFolder, QWidget* parent)
    : QDialog(parent, kDialogFrameFlags), m_strCaption(g_strTitle), m_strInitialFolder(initialFolder)
{
    setObjectName("PathDialog");
    setWindowTitle(QString::fromStdString(m_strCaption));
    setModal(true);

    m_title = new QLabel(tr("请选择你要保存录像的目录"), this);
    m_title->setWordWrap(true);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QString::number(kIdEdit));

    m_model = new QFileSystemModel(this);
    m_model->setReadOnly(true);
    // Only directories and drives are listed; the '.' and '..' entries are left out.
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setRootPath(QStringLiteral("/"));

    m_tree = new QTreeView(this);
    m_tree->setObjectName(QString::number(kIdTree));
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    // Column 0 holds the name; every later column (size, type, date) is hidden.
    for (int c = 1; c < m_model->columnCount(); ++c)
        m_tree->hideColumn(c);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);

    // The status line is part of the browse window but stays hidden.
    m_status = new QLabel(this);
    m_status->setObjectName(QString::number(kIdStatus));
    m_status->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName(QString::number(kIdOk));
    m_ok->setDefault(true);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setObjectName(QString::number(kIdCancel));
    // OK goes through OnAccept, which decides whether the dialog may close.
    connect(m_ok, &QPushButton::clicked, this, &CPathDialog::OnAccept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_newFolder = buttons->addButton(tr("新建文件夹"), QDialogButtonBox::ActionRole);
    m_newFolder->setObjectName(QStringLiteral("newFolder"));
    m_newFolder->setAutoDefault(false);
    m_newFolder->setEnabled(false);
    connect(m_newFolder, &QPushButton::clicked, this, &CPathDialog::OnNewFolder);
    // The tree fills in the background: the chosen folder is brought into view once its
    // parent's listing has arrived.
    connect(m_model, &QFileSystemModel::directoryLoaded, this, [this](const QString& dir) {
        if (m_pendingScroll.isEmpty() || !m_tree->currentIndex().isValid())
            return;
        // Scrolls when the listing that arrived is the pending folder's parent, for example
        // '/home' for '/home/user/videos', or the pending folder itself.
        if (QFileInfo(m_pendingScroll).absolutePath() == dir || m_pendingScroll == dir)
            m_tree->scrollTo(m_tree->currentIndex(), QAbstractItemView::PositionAtCenter);
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_edit);
    layout->addWidget(m_tree, 1);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
    // Wide enough for the starting folder's whole path, within reason.
    const int pathWidth = m_edit->fontMetrics().horizontalAdvance(FromLocal(m_strInitialFolder)) + 40;
    // For example, a 300-pixel path gives 340, widened to 420; a 1000-pixel path gives 1040, cut
    // to 900.
    resize(std::clamp(pathWidth, 420, 900), 460);

    connect(m_edit, &QLineEdit::textChanged, this, &CPathDialog::OnTypedPathChanged);
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { OnSelectionChanged(current); });

    // OK starts disabled; the selection made by SelectInitialFolder, or later typing, enables it.
    m_ok->setEnabled(false);
    SelectInitialFolder();
}

void CPathDialog::SelectInitialFolder()
{
    // A folder that no longer exists, or a path naming a file, leaves nothing selected.
    QString folder = m_strInitialFolder.empty() ? QDir::currentPath() : FromLocal(m_strInitialFolder);
    folder = QDir::cleanPath(folder);
    if (!QFileInfo(folder).isDir())
        return;  // nothing selected: the edit box stays empty and OK disabled
    const QModelIndex idx = m_model->index(folder);
    if (!idx.isValid())
        return;
    // Each ancestor is expanded so that the selected node is visible in the tree.
    for (QModelIndex p = idx.parent(); p.isValid(); p = p.parent())
        m_tree->expand(p);
    m_tree->setCurrentIndex(idx);
    m_tree->scrollTo(idx);
    m_pendingScroll = folder;
}

namespace {
QString AskFolderName(QWidget* parent)
{
    bool ok = false;
    const QString name = QInputDialog::getText(parent, CPathDialog::tr("新建文件夹"), CPathDialog::tr("文件夹名称："),
                                               QLineEdit::Normal, CPathDialog::tr("新建文件夹"), &ok);
    return ok ? name : QString();
}
}  // namespace

QString (*CPathDialog::s_askFolderName)(QWidget*) = AskFolderName;

void CPathDialog::OnNewFolder()
{
    // An empty answer, as from cancelling the question, makes nothing.
    const QString name = s_askFolderName(this);
    if (!name.isEmpty())
        MakeFolder(name);
}

bool CPathDialog::MakeFolder(const QString& name)
{
    const QModelIndex parent = m_tree->currentIndex();
    const QString base = parent.isValid() ? m_model->filePath(parent) : QString();
    // With no selection, or a selection without an absolute path, no folder is made and no message
    // is shown.
    if (!base.startsWith('/'))
        return false;
    if (!IsValidFolderName(ToLocal(name))) {
        COptionsMessageBox::Show(this, QMessageBox::Warning, tr("文件夹名称不能使用：%1").arg(name), QMessageBox::Ok);
        return false;
    }
    QDir dir(base);
    // QDir::mkdir fails when the name already exists, so an existing folder is reported rather
    // than selected.
    if (!dir.mkdir(name)) {
        COptionsMessageBox::Show(this, QMessageBox::Warning,
                                 tr("无法在“%1”里新建文件夹“%2”（已存在或没有写入权限）").arg(base, name), QMessageBox::Ok);
        return false;
    }
    const QString made = dir.filePath(name);
    const QModelIndex idx = m_model->index(made);
    m_tree->expand(parent);
    if (idx.isValid()) {
        m_tree->setCurrentIndex(idx);
        m_tree->scrollTo(idx);
    }
    // The model may list it a moment later: the typed path says it at once.
    m_edit->setText(made);
    return true;
}

void CPathDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Bring the selected folder into view once the tree has its real size.
    QTimer::singleShot(0, this, [this] {
        if (m_tree->currentIndex().isValid())
            m_tree->scrollTo(m_tree->currentIndex(), QAbstractItemView::PositionAtCenter);
    });
}

int CPathDialog::DoModal()
{
    // Only OnAccept sets the flag, so Cancel or closing the window yields -1 whatever exec
    // returns.
    m_bAccepted = false;
    exec();
    return m_bAccepted ? 1 : -1;
}

void CPathDialog::OnSelectionChanged(const QModelIndex& current)
{
    QString path = current.isValid() ? m_model->filePath(current) : QString();
    if (!path.startsWith('/'))
        path.clear();  // not a place in the file system
    // Setting the edit text below also fires OnTypedPathChanged, which copies the text into
    // m_szPath.
    m_ok->setEnabled(!path.isEmpty());
    m_newFolder->setEnabled(!path.isEmpty());
    m_status->setText(path);
    m_edit->setText(path);
    // The start of the path in sight; the whole of it in the tool tip.
    m_edit->setCursorPosition(0);
    m_edit->setToolTip(path);
}

void CPathDialog::OnTypedPathChanged()
{
    // Any non-empty text enables OK; the real checking waits until OnAccept.
    m_szPath = ToLocal(m_edit->text());
    m_ok->setEnabled(!m_szPath.empty());
}

void CPathDialog::OnAccept()
{
    m_szPath = ToLocal(m_edit->text());
    // A rejected path keeps the dialog open, with the focus back in the edit box for correction.
    if (ValidateTypedPath(m_szPath, this) != 0) {
        m_edit->setFocus();
        return;
    }
    m_bAccepted = true;
    accept();
}

int CPathDialog::ValidateTypedPath(const std::string& path, QWidget* parent)
{
    const QString shown = FromLocal(path);
    auto report = [&](int r) {
        const QString text =
            r == PathInvalid
                ? QStringLiteral("The folder:\n\n%1\n\nis invalid. Please reenter.").arg(shown)
                : QStringLiteral("The folder:\n\n%1\n\ncan not be created. Please double check.")
                      .arg(shown);
        COptionsMessageBox::Show(parent, QMessageBox::Warning, text, QMessageBox::Ok);
    };

    // Names are checked first, with nothing created, so an invalid path is reported without asking
    // any question.
    int r = CheckOrCreatePath(path, ModeCheckOnly);
    if (r != PathValid) {
        report(r);
        return r;
    }
    // Only a folder will do: an existing file of that name goes on to the creation, which fails.
    if (IsDirectory(path))
        return 0;
    // A missing folder is created only after Yes; No, or closing the box, returns -1 with no
    // further message.
    const QString question =
        QStringLiteral("The folder:\n\n%1\n\ndoes not exist. Do you want the folder to be created?")
            .arg(shown);
    if (COptionsMessageBox::Show(parent, QMessageBox::Question, question,
                                 QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return -1;
    // Create mode checks the names again, then makes each missing level.
    r = CheckOrCreatePath(path, ModeCreate);
    if (r != PathValid) {
        report(r);
        return r;
    }
    return 0;
}

bool CPathDialog::IsValidFolderName(const std::string& name)
{
    if (name.empty())
        return false;
    // A '.' at either end also rejects '.', '..' and names such as '.config' or 'clip.'.
    auto edge = [](char c) { return c == '\t' || c == ' ' || c == '.'; };
    if (edge(name.front()) || edge(name.back()))
        return false;
    for (char c : name) {
        switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        case '\0':
            return false;
        default:
            break;
        }
    }
    return true;
}

int CPathDialog::CheckOrCreatePath(const std::string& path, PathMode mode)
{
    if (path.empty() || path.front() != '/')
        return PathInvalid;
    // The root alone is valid in check mode; in create mode it must already be a directory.
    if (path.size() == 1) {
        if (mode == ModeCheckOnly)
            return PathValid;
        return IsDirectory(path) ? PathValid : PathCannotCreate;
    }

    // Every component after the root must be a valid name; an empty one (two separators in a
    // row, or a separator at the end) is not. All names are checked before anything is created.
    std::vector<size_t> levelEnds;
    size_t pos = 1;
    for (;;) {
        // For '/a/b' the loop checks 'a' (end 2), then 'b' (end 4); '/a//b' fails at the empty
        // name between the two separators.
        const size_t next = path.find('/', pos);
        const size_t end = next == std::string::npos ? path.size() : next;
        if (!IsValidFolderName(path.substr(pos, end - pos)))
            return PathInvalid;
        levelEnds.push_back(end);
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    if (mode == ModeCheckOnly)
        return PathValid;

    // Each prefix is made in turn, '/a' then '/a/b'. An existing level passes only if it is a
    // directory, so a file named 'a' stops creation with PathCannotCreate.
    for (size_t end : levelEnds) {
        const std::string level = path.substr(0, end);
        if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST)
            return PathCannotCreate;
        if (!IsDirectory(level))
            return PathCannotCreate;
    }
    return PathValid;
}
