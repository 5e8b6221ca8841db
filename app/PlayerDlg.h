// The recording player: the days of the record folder; a day's recordings with their lengths, its
// events (on a timeline and in a list) and its photos; and a picture area that plays the selected recording at 1x, 2x or 4x,
// seeks, steps, shows the wall-clock time of the frame and goes to a typed time. Decoding and
// measuring run on threads of their own. It deletes a recording after asking, never one that
// the running monitoring run writes. UI thread only.
#pragma once
#include "media/RecordingDecoder.h"
#include "media/RecordingIndex.h"
#include "media/RecordingMeasurer.h"

#include <QDialog>
#include <map>
#include <QImage>
#include <QPointer>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class CPlayerEvents;
struct EventRecord;
class QTreeWidget;
class QTreeWidgetItem;
class CPlayerView;
class CDayTimeline;
struct TimelineRow;

class CPlayerDlg : public QDialog {
    Q_OBJECT
public:
    // The files the running run writes, asked for whenever it matters (delete, playing on).
    using FilesInUse = std::function<std::vector<std::string>()>;

    CPlayerDlg(std::string recordFolder, FilesInUse filesInUse, QWidget* parent = nullptr);
    ~CPlayerDlg() override;

    // Reads the record folder again, keeping the selected day when it is still there.
    void Refresh();
    // Shows this record folder, read again; the timeline's view is kept when it is the folder shown.
    void SetRecordFolder(const std::string& folder);
    // Selects a day ("YYYY-MM-DD") / a recording of the selected day (its file name) / a photo.
    bool SelectDay(const std::string& name);
    bool SelectRecording(const std::string& fileName);
    bool SelectPhoto(const std::string& fileName);

    // The commands of the controls.
    void TogglePlay();
    void StepFrame(int delta);
    void SetSpeed(int speed);
    void SeekFrame(int64_t frame);
    // Goes to a typed time ("14:32", "14:32:10") in the selected recording, or in the recording of
    // the same camera that day that holds it. False (with a status text) when there is none.
    bool GoToTime(const QString& text);
    // Plays the picture where an event began: its recording, at its time.
    bool GoToEvent(const EventRecord& event);
    // Goes to a moment (ms since 1970) of a camera's recordings that day: into the recording that
    // holds it, else to the start of the camera's next recording. False (with a status text) when
    // the camera recorded nothing from then on that day.
    bool GoToMoment(int camera, int64_t ms);
    // The day's timeline of recordings and events.
    CDayTimeline* Timeline() const { return m_timeline; }
    // The day's event list ("]" and "[" choose the next and previous event).
    CPlayerEvents* Events() const { return m_events; }
    void OpenSelectedFolder();
    void DeleteSelected();
    // Deletes the photo selected in the photo list, after asking.
    void DeleteSelectedPhoto();
    // How often the lengths of the recordings being written are measured again.
    static constexpr qint64 kLiveMeasureMs = 5000;

    // What the window shows now.
    const DecoderState& Shown() const { return m_shown; }
    const RecordingFile* CurrentRecording() const;
    QString WallClockText() const;
    QString StatusText() const;
    const std::string& RecordFolder() const { return m_recordFolder; }

    // The one player of the program, if open.
    static CPlayerDlg* Instance();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildControls();
    void FillDays();
    void FillDay();
    // Measures the lengths of the day's recordings (only of those being written when asked).
    void StartMeasuring(bool onlyInUse = false);
    std::vector<size_t> m_measureRows;  // the listing's row of each path of the last batch
    QElapsedTimer m_clock;
    qint64 m_lastMeasureMs = 0;
    void OnMeasured(uint64_t batch, size_t index, bool ok, const AviInfo& info);
    void UpdateRow(size_t index);
    // The moment a recording's first picture stands for, as the file states it (Matroska copies).
    void UseFirstPictureMs(size_t row, int64_t ms);
    void OnRecordingChosen();
    void OnPhotoChosen();
    void OnDecoderState();
    void ShowState();
    void CheckInUse();
    void SetStatus(const QString& text);
    // The timeline's rows from the listing, the lengths measured and the events listed.
    void FillTimeline();
    std::vector<TimelineRow> TimelineRows() const;
    // The moment on screen, on the timeline.
    void ShowTimelinePosition();
    // Opens recording `index` of the listing (unless open) at offsetMs from its first frame.
    void OpenRecordingAt(size_t index, int64_t offsetMs);
    int64_t m_timelineFrames = -1;  // the open recording's frames when its bar was last drawn
    QString LengthText(size_t index) const;
    // "#N" and the name last seen for camera N, when one is known.
    QString CameraText(uint64_t number) const;
    std::map<int, std::string> m_cameraNames;
    bool InUse(const std::string& path) const;
    int RowOfPath(const std::string& path) const;

    std::string m_recordFolder;
    FilesInUse m_filesInUse;
    std::vector<RecordingDay> m_days;
    RecordingDay m_day;
    DayListing m_listing;
    struct Measured {
        bool done = false;
        bool ok = false;
        AviInfo info;
    };
    std::vector<Measured> m_measured;  // per recording of m_listing
    uint64_t m_measureBatch = 0;
    std::string m_openPath;            // the recording given to the decoder
    RecordingFile m_openRecording;
    uint64_t m_openSerial = 0;         // Open calls made, as the decoder counts them
    bool m_openInUse = false;
    std::vector<std::string> m_lastInUse;  // the run's files at the last look
    int64_t m_pendingSeekMs = -1;      // a typed time to go to once the recording is open

    DecoderState m_shown;
    cv::Mat m_frameMat;   // the frame on screen
    QImage m_frameImage;  // refers to m_frameMat's pixels
    QImage m_photo;
    bool m_updatingSlider = false;
    bool m_statusIsPlayback = false;  // the status line shows a playing state, cleared with it
    QTimer m_inUseTimer;

    QListWidget* m_dayList = nullptr;
    QTreeWidget* m_fileList = nullptr;
    QListWidget* m_photoList = nullptr;
    class QTabWidget* m_dayTabs = nullptr;  // the day's events and photos
    CPlayerEvents* m_events = nullptr;  // the day's events
    CPlayerView* m_view = nullptr;
    CDayTimeline* m_timeline = nullptr;
    class QScrollArea* m_timelineArea = nullptr;
    QSlider* m_slider = nullptr;
    QPushButton* m_playButton = nullptr;
    QPushButton* m_prevButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    QComboBox* m_speedCombo = nullptr;
    QLabel* m_wallClock = nullptr;
    QLabel* m_positionText = nullptr;
    QLineEdit* m_gotoEdit = nullptr;
    QPushButton* m_gotoButton = nullptr;
    QPushButton* m_folderButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_deletePhotoButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QLabel* m_status = nullptr;

    std::unique_ptr<RecordingMeasurer> m_measurer;
    std::unique_ptr<RecordingDecoder> m_decoder;  // last member: its thread ends first
};

// Opens the player on recordFolder (one per program; an open one is brought to the front and
// reads its folder again). The files in use are those of the running run (FilesOfCurrentRun).
CPlayerDlg* OpenPlayerDialog(QWidget* parent, const std::string& recordFolder);
// The files the channels of the running run write.
std::vector<std::string> FilesOfCurrentRun();
