/*
 * Keeps a day's events in m_all and the filtered subset in m_listed, whose order matches the
 * tree's top-level rows one to one. ShowDay sets the folder and the day, then calls Reload. Reload
 * reads the event store and drops events whose recording file is missing. Only when the result
 * differs does it refill the camera filter (FillCameras) and the rows (FillList). FillList
 * rebuilds the rows from m_all under both filters, keeps the current event by id, and signals
 * listChanged. Clicks, Step and Choose map a row index back to m_listed to emit eventChosen.
 */
#include "app/PlayerEvents.h"

#include "app/DayTimeline.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace {

// The kinds the kind filter offers, in order after the all-kinds entry; each item's data is the
// kind's int value.
constexpr EventKind kKinds[] = {EventKind::Motion, EventKind::Person, EventKind::Face};

// Number, then the stored name when there is one: camera 3 with no stored name shows as "#3".
QString CameraText(const EventRecord& e)
{
    const QString n = "#" + QString::number(e.camera);
    return e.cameraName.empty() ? n : n + " " + QString::fromStdString(e.cameraName);
}

}  // namespace

CPlayerEvents::CPlayerEvents(QWidget* parent) : QWidget(parent)
{
    m_camera = new QComboBox(this);
    m_camera->setObjectName("eventCameraFilter");
    m_kind = new QComboBox(this);
    m_kind->setObjectName("eventKindFilter");
    // -1 as item data means every kind; FillList treats any negative value as no filter.
    m_kind->addItem(tr("全部事件"), -1);
    for (EventKind k : kKinds)
        m_kind->addItem(EventKindIcon(k), EventKindText(k), int(k));
    m_list = new QTreeWidget(this);
    m_list->setObjectName("eventList");
    m_list->setHeaderLabels({tr("时间"), tr("摄像头"), tr("类型")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setIconSize(QSize(32, 24));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_list->header()->setStretchLastSection(true);
    auto* filters = new QHBoxLayout;
    filters->addWidget(m_camera, 1);
    filters->addWidget(m_kind, 1);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addLayout(filters);
    v->addWidget(m_list, 1);
    // Here no row exists yet, so the height rests on the icon and font alone; FillList calls it
    // again once rows exist.
    KeepRowsInView();
    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] { Reload(); });
    connect(m_camera, &QComboBox::currentIndexChanged, this, [this] { FillList(); });
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] { FillList(); });
    // A click and an activation (Enter, double-click) both go through the current row, which
    // indexes m_listed.
    auto chosen = [this] { Choose(m_list->indexOfTopLevelItem(m_list->currentItem())); };
    connect(m_list, &QTreeWidget::itemClicked, this, chosen);
    connect(m_list, &QTreeWidget::itemActivated, this, chosen);
}

void CPlayerEvents::KeepRowsInView()
{
    // A row as the list draws it: a thumbnail beside a line of text.
    int row = std::max(m_list->iconSize().height(), m_list->fontMetrics().height()) + 6;
    // A real row can be taller than the estimate; the first row's own size hint then wins.
    if (m_list->topLevelItemCount() > 0)
        row = std::max(row, m_list->sizeHintForRow(0));
    const int header = m_list->header()->sizeHint().height();
    // E.g. a 25 px header, 30 px rows and a 1 px frame give 25 + 8 * 30 + 2 = 267 px.
    m_list->setMinimumHeight(header + kRowsShown * row + 2 * m_list->frameWidth());
}

void CPlayerEvents::ShowDay(const std::string& recordFolder, int64_t dayStartMs, int64_t dayEndMs)
{
    // For another day m_all is cleared, so Reload compares against nothing rather than the old
    // day's events.
    const bool sameDay = recordFolder == m_folder && dayStartMs == m_dayStart && dayEndMs == m_dayEnd;
    m_folder = recordFolder;
    m_dayStart = dayStartMs;
    m_dayEnd = dayEndMs;
    if (!sameDay)
        m_all.clear();
    Reload();
    // A day that has not ended may still get events.
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (now < dayEndMs)
        m_timer->start();
    else
        m_timer->stop();
}

void CPlayerEvents::Reload()
{
    std::vector<EventRecord> events;
    // With no folder, or a store that does not open, the day reads as having no events.
    if (!m_folder.empty())
        if (auto store = EventStore::Open(m_folder))
            events = store->Between(m_dayStart, m_dayEnd);
    // A recording removed by other means than the program leaves its events behind: they mark
    // nothing that can be played, so they are not shown.
    std::string folder = m_folder;
    // Recording names are relative to the folder, so "/rec" becomes "/rec/" before a name is
    // appended.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    events.erase(std::remove_if(events.begin(), events.end(),
                                [&](const EventRecord& e) {
                                    struct stat st {};
                                    // Events without a recording name are kept; any stat failure,
                                    // not only absence, drops the event.
                                    return !e.recording.empty() && ::stat((folder + e.recording).c_str(), &st) != 0;
                                }),
                 events.end());
    // Only ids, order and end times are compared: a running event whose endMs moved counts as a
    // change.
    auto same = [](const EventRecord& a, const EventRecord& b) { return a.id == b.id && a.endMs == b.endMs; };
    // The size check must come first, because std::equal with three iterators reads as many items
    // of m_all as events has.
    if (events.size() == m_all.size() && std::equal(events.begin(), events.end(), m_all.begin(), same))
        return;
    m_all = std::move(events);
    FillCameras();
    FillList();
}

void CPlayerEvents::FillCameras()
{
    // The camera filter: every camera with events that day, by number.
    const int chosen = m_camera->currentData().isValid() ? m_camera->currentData().toInt() : -1;
    // Sorted by number, then name; a camera stored under two names gets two entries filtering by
    // the same number.
    std::set<std::pair<int, std::string>> cameras;
    for (const EventRecord& e : m_all)
        cameras.insert({e.camera, e.cameraName});
    // Blocked so that rebuilding fires no currentIndexChanged; FillList then runs once, from
    // Reload.
    QSignalBlocker block(m_camera);
    m_camera->clear();
    m_camera->addItem(tr("全部摄像头"), -1);
    for (const auto& [number, name] : cameras) {
        EventRecord e;
        e.camera = number;
        e.cameraName = name;
        m_camera->addItem(CameraText(e), number);
    }
    // The previous camera stays chosen if it still has events; otherwise findData gives -1 and the
    // all-cameras entry is chosen.
    m_camera->setCurrentIndex(std::max(0, m_camera->findData(chosen)));
}

void CPlayerEvents::FillList()
{
    const int camera = m_camera->currentData().isValid() ? m_camera->currentData().toInt() : -1;
    const int kind = m_kind->currentData().toInt();
    // Read before clear, so the same event stays current after a refill.
    const int64_t current = CurrentId();
    // Blocked so that marking the current row while rebuilding hands nothing to the player.
    QSignalBlocker block(m_list);
    m_list->clear();
    m_listed.clear();
    // One store serves the thumbnails of the whole fill; without one, rows have no picture.
    std::unique_ptr<EventStore> store = m_folder.empty() ? nullptr : EventStore::Open(m_folder);
    for (const EventRecord& e : m_all) {
        if ((camera >= 0 && e.camera != camera) || (kind >= 0 && int(e.kind) != kind))
            continue;
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(TimeColumn, QDateTime::fromMSecsSinceEpoch(e.startMs).toString("HH:mm:ss"));
        item->setText(CameraColumn, CameraText(e));
        item->setText(KindColumn, EventKindText(e.kind));
        item->setIcon(KindColumn, EventKindIcon(e.kind));
        QPixmap thumb;
        const std::vector<unsigned char> jpeg = store ? store->Thumbnail(e.id) : std::vector<unsigned char>();
        // A thumbnail that is missing or not a JPEG leaves the time column without a picture.
        if (!jpeg.empty() && thumb.loadFromData(jpeg.data(), uint(jpeg.size()), "JPEG"))
            item->setIcon(TimeColumn, QIcon(thumb));
        // Id 0 is what CurrentId returns for no row, so it never selects a row.
        if (e.id == current && current != 0)
            m_list->setCurrentItem(item);
        // Appended in the order the items are created, keeping row i and m_listed[i] the same
        // event.
        m_listed.push_back(e);
    }
    KeepRowsInView();
    emit listChanged();
}

int64_t CPlayerEvents::CurrentId() const
{
    const int row = m_list->indexOfTopLevelItem(m_list->currentItem());
    return row >= 0 && size_t(row) < m_listed.size() ? m_listed[size_t(row)].id : 0;
}

bool CPlayerEvents::Select(int64_t id)
{
    for (size_t i = 0; i < m_listed.size(); ++i) {
        if (m_listed[i].id != id)
            continue;
        QTreeWidgetItem* item = m_list->topLevelItem(int(i));
        QSignalBlocker block(m_list);
        m_list->setCurrentItem(item);
        m_list->scrollToItem(item);
        return true;
    }
    return false;
}

bool CPlayerEvents::Step(int step)
{
    const int current = m_list->indexOfTopLevelItem(m_list->currentItem());
    const int count = m_list->topLevelItemCount();
    // Without a current row, forward starts at row 0 and backward at the last row: with 5 rows and
    // step -1 that is row 4. With row 4 current, step 1 gives 5, which is out of range. An empty
    // list yields 0 or -1, both refused.
    const int row = current < 0 ? (step > 0 ? 0 : count - 1) : current + step;
    if (row < 0 || row >= count)
        return false;
    // Not signal-blocked, unlike Select: the event is handed over explicitly by Choose.
    m_list->setCurrentItem(m_list->topLevelItem(row));
    Choose(row);
    return true;
}

void CPlayerEvents::Choose(int row)
{
    if (row >= 0 && size_t(row) < m_listed.size())
        emit eventChosen(m_listed[size_t(row)]);
}
