// The player's list of a day's events (motion, people, faces) from the record folder's event
// database: one row each with its picture and time, its camera and its kind, filtered by camera
// and kind; at least kRowsShown rows are in view. The events of a running recording come in as
// they are stored. Choosing one (click, Enter, or the next and previous event keys of the player)
// hands it to the player; Select marks one chosen elsewhere (on the timeline). UI thread.
#pragma once
#include "media/EventStore.h"

#include <QWidget>
#include <string>
#include <vector>

class QComboBox;
class QTreeWidget;
class QTimer;

class CPlayerEvents : public QWidget {
    Q_OBJECT
public:
    // How often a day that may still get events is read again.
    static constexpr int kRefreshMs = 2000;
    // The rows the list always has room for.
    static constexpr int kRowsShown = 8;
    // The list's columns.
    enum Column { TimeColumn = 0, CameraColumn = 1, KindColumn = 2 };

    explicit CPlayerEvents(QWidget* parent = nullptr);
    // Shows the events that began on the day [dayStartMs, dayEndMs) in the folder's database.
    void ShowDay(const std::string& recordFolder, int64_t dayStartMs, int64_t dayEndMs);
    // Chooses the event after (step 1) or before (step -1) the current one in the list; false
    // when there is none.
    bool Step(int step);
    // Makes the listed event with this id the current row and scrolls it into view, without
    // handing it to the player; false when it is not listed.
    bool Select(int64_t id);
    // The id of the current row's event, 0 when none.
    int64_t CurrentId() const;
    // The events listed now, in order.
    const std::vector<EventRecord>& Listed() const { return m_listed; }
    // Every event of the day, whatever the filters.
    const std::vector<EventRecord>& All() const { return m_all; }

signals:
    void eventChosen(const EventRecord& event);
    // The events listed changed (another day, a filter, new or ended events).
    void listChanged();

private:
    void Reload();
    void FillCameras();
    void FillList();
    void Choose(int row);
    // Keeps room for kRowsShown rows.
    void KeepRowsInView();

    QComboBox* m_camera = nullptr;
    QComboBox* m_kind = nullptr;
    QTreeWidget* m_list = nullptr;
    QTimer* m_timer = nullptr;
    std::string m_folder;
    int64_t m_dayStart = 0, m_dayEnd = 0;
    std::vector<EventRecord> m_all, m_listed;
};
