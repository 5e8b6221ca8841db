#include "app/PlayerEvents.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <sys/stat.h>

CPlayerEvents::CPlayerEvents(QWidget* parent) : QWidget(parent)
{
    m_camera = new QComboBox(this);
    m_camera->setObjectName("eventCameraFilter");
    m_kind = new QComboBox(this);
    m_kind->setObjectName("eventKindFilter");
    m_kind->addItem(tr("全部事件"), -1);
    m_kind->addItem(tr("移动"), int(EventKind::Motion));
    m_kind->addItem(tr("人脸"), int(EventKind::Face));
    m_list = new QListWidget(this);
    m_list->setObjectName("eventList");
    m_list->setIconSize(QSize(80, 60));
    auto* filters = new QHBoxLayout;
    filters->addWidget(m_camera, 1);
    filters->addWidget(m_kind, 1);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addLayout(filters);
    v->addWidget(m_list, 1);
    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] { Reload(); });
    connect(m_camera, &QComboBox::currentIndexChanged, this, [this] { FillList(); });
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] { FillList(); });
    connect(m_list, &QListWidget::itemClicked, this, [this] { Choose(m_list->currentRow()); });
    connect(m_list, &QListWidget::itemActivated, this, [this] { Choose(m_list->currentRow()); });
}

void CPlayerEvents::ShowDay(const std::string& recordFolder, int64_t dayStartMs, int64_t dayEndMs)
{
    m_folder = recordFolder;
    m_dayStart = dayStartMs;
    m_dayEnd = dayEndMs;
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
    if (!m_folder.empty())
        if (auto store = EventStore::Open(m_folder))
            events = store->Between(m_dayStart, m_dayEnd);
    // A recording removed by other means than the program leaves its events behind: they mark
    // nothing that can be played, so they are not shown.
    std::string folder = m_folder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    events.erase(std::remove_if(events.begin(), events.end(),
                                [&](const EventRecord& e) {
                                    struct stat st {};
                                    return !e.recording.empty() && ::stat((folder + e.recording).c_str(), &st) != 0;
                                }),
                 events.end());
    auto same = [](const EventRecord& a, const EventRecord& b) { return a.id == b.id && a.endMs == b.endMs; };
    if (events.size() == m_all.size() && std::equal(events.begin(), events.end(), m_all.begin(), same))
        return;
    m_all = std::move(events);
    // The camera filter: every camera with events that day, by number.
    const int chosen = m_camera->currentData().isValid() ? m_camera->currentData().toInt() : -1;
    std::set<std::pair<int, std::string>> cameras;
    for (const EventRecord& e : m_all)
        cameras.insert({e.camera, e.cameraName});
    {
        QSignalBlocker block(m_camera);
        m_camera->clear();
        m_camera->addItem(tr("全部摄像头"), -1);
        for (const auto& [number, name] : cameras) {
            const QString n = QString::number(number);
            m_camera->addItem(name.empty() ? "#" + n : "#" + n + " " + QString::fromStdString(name), number);
        }
        m_camera->setCurrentIndex(std::max(0, m_camera->findData(chosen)));
    }
    FillList();
}

void CPlayerEvents::FillList()
{
    const int camera = m_camera->currentData().isValid() ? m_camera->currentData().toInt() : -1;
    const int kind = m_kind->currentData().toInt();
    const int64_t current = m_list->currentRow() >= 0 && size_t(m_list->currentRow()) < m_listed.size()
                                ? m_listed[size_t(m_list->currentRow())].id
                                : 0;
    QSignalBlocker block(m_list);
    m_list->clear();
    m_listed.clear();
    std::unique_ptr<EventStore> store = m_folder.empty() ? nullptr : EventStore::Open(m_folder);
    for (const EventRecord& e : m_all) {
        if ((camera >= 0 && e.camera != camera) || (kind >= 0 && int(e.kind) != kind))
            continue;
        const QString when = QDateTime::fromMSecsSinceEpoch(e.startMs).toString("HH:mm:ss");
        const QString who = e.cameraName.empty() ? "#" + QString::number(e.camera)
                                                 : "#" + QString::number(e.camera) + " " + QString::fromStdString(e.cameraName);
        const QString what = e.kind == EventKind::Face ? tr("人脸") : tr("移动");
        auto* item = new QListWidgetItem(when + "  " + who + "  " + what, m_list);
        QPixmap thumb;
        const std::vector<unsigned char> jpeg = store ? store->Thumbnail(e.id) : std::vector<unsigned char>();
        if (!jpeg.empty() && thumb.loadFromData(jpeg.data(), uint(jpeg.size()), "JPEG"))
            item->setIcon(QIcon(thumb));
        if (e.id == current)
            m_list->setCurrentItem(item);
        m_listed.push_back(e);
    }
    emit listChanged();
}

bool CPlayerEvents::Step(int step)
{
    const int row = m_list->currentRow() < 0 ? (step > 0 ? 0 : m_list->count() - 1) : m_list->currentRow() + step;
    if (row < 0 || row >= m_list->count())
        return false;
    m_list->setCurrentRow(row);
    Choose(row);
    return true;
}

void CPlayerEvents::Choose(int row)
{
    if (row >= 0 && size_t(row) < m_listed.size())
        emit eventChosen(m_listed[size_t(row)]);
}
