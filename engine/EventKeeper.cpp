/*
 * Keeps each folder's event database in step with the events the analysis hands over. Add, End and
 * SetRecording change an Entry under a key that grows with each event, Queue puts that key in the
 * folder's waiting list, and Flush writes the list in order once Usable has an open store. Usable
 * notices a store whose file left the disk, and Lost then queues its written events again; Usable
 * also sets an unreadable database aside before opening a fresh one. Entries leave m_entries only
 * once their end is written or when a waiting list overflows. SetState turns each change of a
 * folder's state into a report.
 */
#include "engine/EventKeeper.h"

#include "platform/UiText.h"

#include <QCoreApplication>
#include <algorithm>
#include <ctime>
#include <filesystem>

namespace {

const char* const kCtx = "EventKeeper";
const char* const kMadeAgain = QT_TRANSLATE_NOOP("EventKeeper", "事件数据库已丢失，已重新建立：%1");
const char* const kSetAside = QT_TRANSLATE_NOOP("EventKeeper", "事件数据库无法读取，已改名为 %1 并重新建立：%2");
const char* const kUnwritable = QT_TRANSLATE_NOOP("EventKeeper", "事件数据库无法写入（%1），新事件暂存在内存中：%2");
const char* const kBack = QT_TRANSLATE_NOOP("EventKeeper", "事件数据库恢复写入，补写了 %1 个等待的事件：%2");
const char* const kDropping = QT_TRANSLATE_NOOP("EventKeeper", "等待写入的事件超过 %1 个，最早的事件被丢弃");
const char* const kBackDropped = QT_TRANSLATE_NOOP("EventKeeper", "（丢弃了 %1 个事件）");
const char* const kStateGood = QT_TRANSLATE_NOOP("EventKeeper", "事件数据库：正常（%1）");
const char* const kStateBad = QT_TRANSLATE_NOOP("EventKeeper", "事件数据库：无法写入（%1），%2 个事件等待写入");

std::string DatabasePath(const std::string& folder)
{
    return folder + EventStore::kDatabaseName;
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Moves the unreadable database of folder (and its log) aside; the new name, or empty.
std::string SetAside(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const time_t now = time(nullptr);
    std::string name = BrokenDatabaseName(now);
    // Another broken copy from the same second keeps its name: the loop tries the name with -2, -3
    // and so on until one is free.
    for (int n = 2; fs::exists(folder + name, ec); ++n)
        name = BrokenDatabaseName(now) + "-" + std::to_string(n);
    // When the main file cannot be moved, nothing else moves and the empty name tells the caller
    // not to open a fresh database.
    fs::rename(DatabasePath(folder), folder + name, ec);
    if (ec)
        return {};
    // The side files follow the main file's new name; one that cannot be moved does not undo the
    // setting aside.
    for (const char* side : {"-wal", "-shm"}) {
        std::error_code sideEc;
        if (fs::exists(DatabasePath(folder) + side, sideEc))
            fs::rename(DatabasePath(folder) + side, folder + name + side, sideEc);
    }
    return name;
}

}  // namespace

std::string BrokenDatabaseName(time_t when)
{
    struct tm t {};
    localtime_r(&when, &t);
    char stamp[32];
    // The 32-byte buffer holds the 15 characters of the stamp with room to spare.
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t);
    return std::string(EventStore::kDatabaseName) + EventKeeper::kBrokenMark + stamp;
}

EventKeeper::EventKeeper(EngineReports& reports) : m_reports(reports) {}

void EventKeeper::Prepare(const std::string& folder)
{
    // The folder's entry is made on first use here, and Flush opens its store through Usable, so
    // an unreadable database is set aside before any event waits for it.
    Flush(folder, m_folders[folder]);
}

int64_t EventKeeper::Add(const std::string& folder, const EventRecord& event)
{
    // Keys are never reused and grow with each Add, which keeps the waiting list in the order the
    // events came.
    const int64_t key = m_nextKey++;
    Entry& entry = m_entries[key];
    entry.folder = folder;
    entry.record = event;
    // An event handed over with its end already set is forgotten as soon as it is written.
    entry.ended = event.endMs != 0;
    Folder& f = m_folders[folder];
    Queue(f, key, entry);
    Flush(folder, f);
    return key;
}

int64_t EventKeeper::RowOf(int64_t key) const
{
    const auto it = m_entries.find(key);
    // An unknown key (ended and written, or dropped) gives 0, and so does one waiting again after
    // a change, even though it has a row.
    return it == m_entries.end() || it->second.queued ? 0 : it->second.row;
}

void EventKeeper::End(int64_t key, int64_t endMs, double strength)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    Entry& entry = it->second;
    entry.ended = true;
    // The end never comes before the start, and the strength only grows: an End with strength 0
    // keeps the strength seen so far.
    entry.record.endMs = std::max(endMs, entry.record.startMs);
    entry.record.strength = std::max(entry.record.strength, strength);
    // An event not yet written needs no update, since its first Add carries the whole record; a
    // written one is marked dirty so Write updates its row.
    entry.dirty = entry.row != 0;
    const std::string folder = entry.folder;
    Folder& f = m_folders[folder];
    Queue(f, key, entry);
    Flush(folder, f);
}

void EventKeeper::SetRecording(int64_t key, const std::string& folder, const std::string& recording,
                               int64_t offsetMs)
{
    const auto it = m_entries.find(key);
    // The event's row lives in its own folder's database, so a change naming another folder is
    // ignored.
    if (it == m_entries.end() || it->second.folder != folder)
        return;
    Entry& entry = it->second;
    entry.record.recording = recording;
    entry.record.offsetMs = offsetMs;
    entry.dirty = entry.row != 0;
    Folder& f = m_folders[folder];
    Queue(f, key, entry);
    Flush(folder, f);
}

void EventKeeper::Check()
{
    // Each Flush also notices a database that vanished, so regular calls make lost ones again even
    // without new events.
    for (auto& [name, folder] : m_folders)
        Flush(name, folder);
}

size_t EventKeeper::Waiting() const
{
    size_t n = 0;
    for (const auto& [name, folder] : m_folders)
        n += folder.waiting.size();
    return n;
}

void EventKeeper::Queue(Folder& folder, int64_t key, Entry& entry)
{
    // An entry already waiting is not added twice; its later changes are written with it.
    if (entry.queued)
        return;
    entry.queued = true;
    // In the order the events came (keys grow with it), also for one written again.
    folder.waiting.insert(std::upper_bound(folder.waiting.begin(), folder.waiting.end(), key), key);
    // Overflow drops the oldest keys, open events included; a later End or SetRecording for a
    // dropped key finds nothing and does nothing.
    while (folder.waiting.size() > kMaxWaiting) {
        m_entries.erase(folder.waiting.front());
        folder.waiting.pop_front();
        ++m_droppedTotal;
        // Only the first drop since the folder was last made good is told; Flush resets the count.
        if (folder.dropped++ == 0) {
            const QString notice = UiText(kCtx, kDropping).arg(kMaxWaiting);
            m_reports.StatusText(notice);
            m_reports.EventStoreChanged(UiText(kCtx, kStateBad).arg(Q(folder.reason)).arg(folder.waiting.size()),
                                        notice);
        }
    }
}

void EventKeeper::Lost(const std::string& name, Folder& folder)
{
    folder.store.reset();
    folder.lost = true;
    // Unknown makes the next good Flush report, and lost selects the kMadeAgain notice.
    folder.state = State::Unknown;
    folder.reason.clear();
    // Whatever the lost file held is gone; the events still open are written again.
    for (auto& [key, entry] : m_entries) {
        if (entry.folder != name || entry.row == 0)
            continue;
        entry.row = 0;
        // The fresh Add writes the whole record, end and recording included, so no separate update
        // is needed.
        entry.dirty = false;
        Queue(folder, key, entry);
    }
}

bool EventKeeper::Usable(const std::string& name, Folder& folder)
{
    // A store whose file left the disk is dropped first, so the open below makes the database
    // again.
    if (folder.store && !folder.store->StillOnDisk())
        Lost(name, folder);
    if (folder.store)
        return true;
    std::string error;
    bool unreadable = false;
    folder.store = EventStore::Open(name, &error, &unreadable);
    QString notice;
    // Only an unreadable database is set aside; any other open error leaves the file alone and the
    // folder is reported unwritable.
    if (!folder.store && unreadable) {
        const std::string aside = SetAside(name);
        if (!aside.empty()) {
            folder.store = EventStore::Open(name, &error);
            if (folder.store)
                notice = UiText(kCtx, kSetAside).arg(Q(aside), Q(DatabasePath(name)));
        }
    }
    if (!folder.store) {
        folder.reason = error;
        // False leaves the waiting list as it is; the next Add, End, SetRecording or Check tries
        // again.
        SetState(name, folder, State::Unwritable, QString());
        return false;
    }
    if (!notice.isEmpty())
        SetState(name, folder, State::Good, notice);
    return true;
}

bool EventKeeper::Write(Folder& folder, Entry& entry)
{
    EventStore& store = *folder.store;
    // A first write inserts the row; 0 back from Add means failure and the entry keeps waiting.
    if (entry.row == 0) {
        // An open event keeps its thumbnail here: a lost database gets it again.
        entry.row = store.Add(entry.record);
        return entry.row != 0;
    }
    if (!entry.dirty)
        return true;
    // The recording is always rewritten, the end only once the event ended.
    return store.SetRecording(entry.row, entry.record.recording, entry.record.offsetMs) &&
           (!entry.ended || store.End(entry.row, entry.record.endMs, entry.record.strength));
}

void EventKeeper::Flush(const std::string& name, Folder& folder)
{
    if (!Usable(name, folder))
        return;
    // The number waiting before the writes, for the kBack notice.
    const size_t waited = folder.waiting.size();
    while (!folder.waiting.empty()) {
        const auto it = m_entries.find(folder.waiting.front());
        if (it != m_entries.end()) {
            if (!Write(folder, it->second)) {
                // A written part of the event stays written; the rest is tried again.
                folder.reason = folder.store->LastError();
                SetState(name, folder, State::Unwritable, QString());
                return;
            }
            it->second.queued = false;
            it->second.dirty = false;
            // An open event stays here after it is written, so its end and a later loss of the
            // file can still reach it.
            if (it->second.ended)
                m_entries.erase(it);
        }
        folder.waiting.pop_front();
    }
    // A folder that was good and stays good says nothing. The first good Flush after Unknown has
    // no notice and only updates the state text.
    if (folder.state == State::Good && !folder.lost)
        return;
    QString notice;
    if (folder.lost)
        notice = UiText(kCtx, kMadeAgain).arg(Q(DatabasePath(name)));
    else if (folder.state == State::Unwritable)
        notice = UiText(kCtx, kBack).arg(waited).arg(Q(DatabasePath(name)));
    if (folder.dropped && !notice.isEmpty())
        notice += UiText(kCtx, kBackDropped).arg(folder.dropped);
    folder.lost = false;
    folder.dropped = 0;
    SetState(name, folder, State::Good, notice);
}

void EventKeeper::SetState(const std::string& name, Folder& folder, State state, const QString& notice)
{
    QString said = notice;
    // Staying unwritable without a notice returns below, so repeated failing flushes are not
    // reported again.
    if (state == State::Unwritable && folder.state != State::Unwritable)
        said = UiText(kCtx, kUnwritable).arg(Q(folder.reason), Q(DatabasePath(name)));
    else if (state == folder.state && said.isEmpty())
        return;
    folder.state = state;
    const QString text = state == State::Good
                             ? UiText(kCtx, kStateGood).arg(Q(DatabasePath(name)))
                             : UiText(kCtx, kStateBad).arg(Q(folder.reason)).arg(folder.waiting.size());
    if (!said.isEmpty())
        m_reports.StatusText(said);
    m_reports.EventStoreChanged(text, said);
}
