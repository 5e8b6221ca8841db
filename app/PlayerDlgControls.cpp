// The recording player's controls, built once by its constructor, and its opening from the main
// window.
#include "app/PlayerDlg.h"
#include "app/DayTimeline.h"
#include "app/PlayerEvents.h"

#include "app/PlayerView.h"
#include "engine/CameraChannel.h"
#include "engine/MonitorEngine.h"
#include "media/PlaybackClock.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QProxyStyle>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// The style of the position slider: a left click sets the position clicked.
class CJumpClickStyle : public QProxyStyle {
public:
    // Only SH_Slider_AbsoluteSetButtons is answered here: returning Qt::LeftButton makes a left
    // click move the handle straight to the point clicked instead of paging toward it, and every
    // other hint falls through to the proxied style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override
    {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

}  // namespace

// Builds the left pane (days, recordings, then tabs for events and photos), the right pane
// (picture, timeline, slider and two rows of controls), puts both in a splitter above the status
// label and then connects every signal; the widget pointers stay null until this has run.
void CPlayerDlg::BuildControls()
{
    setWindowTitle(tr("录像回放"));
    setWindowIcon(PlaybackIcon());
    resize(1060, 700);

    auto* left = new QWidget(this);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->addWidget(new QLabel(tr("日期"), left));
    m_dayList = new QListWidget(left);
    m_dayList->setObjectName("dayList");
    m_dayList->setMaximumHeight(110);
    lv->addWidget(m_dayList);
    lv->addWidget(new QLabel(tr("录像文件"), left));
    m_fileList = new QTreeWidget(left);
    m_fileList->setObjectName("fileList");
    // Four columns: start time, camera, length and a note.
    m_fileList->setHeaderLabels({tr("开始时间"), tr("摄像头"), tr("时长"), tr("备注")});
    m_fileList->setRootIsDecorated(false);
    m_fileList->setUniformRowHeights(true);
    m_fileList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lv->addWidget(m_fileList, 1);
    // The day's events and photos share the room below, the events in front.
    m_dayTabs = new QTabWidget(left);
    m_dayTabs->setObjectName("dayTabs");
    m_events = new CPlayerEvents(m_dayTabs);
    m_dayTabs->addTab(m_events, tr("当天的事件"));
    m_photoList = new QListWidget(m_dayTabs);
    m_photoList->setObjectName("photoList");
    m_dayTabs->addTab(m_photoList, tr("当天的照片"));
    lv->addWidget(m_dayTabs);

    auto* right = new QWidget(this);
    auto* rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 0, 0, 0);
    m_view = new CPlayerView(right);
    m_view->setObjectName("picture");
    rv->addWidget(m_view, 1);
    m_timeline = new CDayTimeline(right);
    // The timeline sits in a scroll area that resizes it to its width with the horizontal bar
    // always off, so it follows the window's width and scrolls only vertically.
    m_timelineArea = new QScrollArea(right);
    m_timelineArea->setObjectName("timelineArea");
    m_timelineArea->setWidget(m_timeline);
    m_timelineArea->setWidgetResizable(true);
    m_timelineArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_timelineArea->setFrameShape(QFrame::StyledPanel);
    rv->addWidget(m_timelineArea);
    m_slider = new QSlider(Qt::Horizontal, right);
    m_slider->setObjectName("positionSlider");
    // A click on the slider goes to the place clicked, not a page further.
    auto* jump = new CJumpClickStyle;
    jump->setParent(m_slider);
    m_slider->setStyle(jump);
    rv->addWidget(m_slider);

    // Buttons are made with autoDefault off so that Return in the goto edit reaches only its
    // returnPressed handler and never also clicks a focused button as the dialog's default.
    auto button = [right](const char* name, const QString& text) {
        auto* b = new QPushButton(text, right);
        b->setObjectName(name);
        b->setAutoDefault(false);
        return b;
    };
    auto* row1 = new QHBoxLayout();
    m_playButton = button("playButton", tr("播放"));
    m_prevButton = button("prevFrameButton", tr("上一帧"));
    m_nextButton = button("nextFrameButton", tr("下一帧"));
    m_speedCombo = new QComboBox(right);
    m_speedCombo->setObjectName("speedCombo");
    // The items' indexes map to speeds through 1 << index in the connection below: 0 gives 1x, 1
    // gives 2x, 2 gives 4x.
    m_speedCombo->addItems({"1x", "2x", "4x"});
    m_wallClock = new QLabel(right);
    m_wallClock->setObjectName("wallClock");
    QFont bold = m_wallClock->font();
    bold.setBold(true);
    m_wallClock->setFont(bold);
    m_positionText = new QLabel(right);
    m_positionText->setObjectName("positionText");
    row1->addWidget(m_playButton);
    row1->addWidget(m_prevButton);
    row1->addWidget(m_nextButton);
    row1->addWidget(new QLabel(tr("速度"), right));
    row1->addWidget(m_speedCombo);
    row1->addStretch(1);
    row1->addWidget(m_wallClock);
    row1->addWidget(m_positionText);
    rv->addLayout(row1);

    auto* row2 = new QHBoxLayout();
    m_gotoEdit = new QLineEdit(right);
    m_gotoEdit->setObjectName("gotoEdit");
    m_gotoEdit->setPlaceholderText(tr("如 14:32"));
    m_gotoEdit->setMaximumWidth(180);
    m_gotoButton = button("gotoButton", tr("跳转"));
    m_folderButton = button("openFolderButton", tr("打开所在文件夹"));
    m_deleteButton = button("deleteButton", tr("删除录像"));
    m_deletePhotoButton = button("deletePhotoButton", tr("删除照片"));
    m_refreshButton = button("refreshButton", tr("刷新"));
    row2->addWidget(new QLabel(tr("跳转到时间"), right));
    row2->addWidget(m_gotoEdit);
    row2->addWidget(m_gotoButton);
    row2->addStretch(1);
    row2->addWidget(m_folderButton);
    row2->addWidget(m_deleteButton);
    row2->addWidget(m_deletePhotoButton);
    row2->addWidget(m_refreshButton);
    rv->addLayout(row2);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    // The starting sizes add up to the 1060 wide window, and the stretch factor gives any extra
    // width to the picture side.
    splitter->setSizes({330, 730});
    m_status = new QLabel(this);
    m_status->setObjectName("statusText");
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(splitter, 1);
    outer->addWidget(m_status);

    // Choosing a day refills that day's lists; choosing a recording or a photo opens it in the
    // picture.
    connect(m_dayList, &QListWidget::currentRowChanged, this, [this] { FillDay(); });
    connect(m_fileList, &QTreeWidget::currentItemChanged, this, [this] { OnRecordingChosen(); });
    connect(m_photoList, &QListWidget::currentRowChanged, this, [this] { OnPhotoChosen(); });
    connect(m_playButton, &QPushButton::clicked, this, [this] { TogglePlay(); });
    connect(m_prevButton, &QPushButton::clicked, this, [this] { StepFrame(-1); });
    connect(m_nextButton, &QPushButton::clicked, this, [this] { StepFrame(1); });
    // std::max keeps the shift at 0 when the combo reports index -1, which happens when it has no
    // current item, so the speed falls back to 1x.
    connect(m_speedCombo, &QComboBox::currentIndexChanged, this, [this](int i) { SetSpeed(1 << std::max(0, i)); });
    // Values set by code (m_updatingSlider) and values passed while dragging are skipped; a drag
    // seeks once, at its release, so the decoder is not asked to seek for every pixel moved.
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        if (!m_updatingSlider && !m_slider->isSliderDown())
            SeekFrame(v);
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this] { SeekFrame(m_slider->value()); });
    // While dragging, only the wall-clock label follows the handle: it shows the time of frame v
    // counted from the open recording's first frame at the shown rate, and nothing happens without
    // an open recording or a valid rate.
    connect(m_slider, &QSlider::sliderMoved, this, [this](int v) {
        if (m_openRecording.path.empty() || !m_shown.Rate().Valid())
            return;
        m_wallClock->setText(QString::fromStdString(FormatTime("%Y-%m-%d %H:%M:%S", FrameWallTime(m_openRecording.firstFrameMs, v, m_shown.Rate()))));
    });
    connect(m_gotoButton, &QPushButton::clicked, this, [this] { GoToTime(m_gotoEdit->text()); });
    connect(m_gotoEdit, &QLineEdit::returnPressed, this, [this] { GoToTime(m_gotoEdit->text()); });
    connect(m_folderButton, &QPushButton::clicked, this, [this] { OpenSelectedFolder(); });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(m_deletePhotoButton, &QPushButton::clicked, this, [this] { DeleteSelectedPhoto(); });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { Refresh(); });
    // An event chosen in the list or on the timeline is marked in both and played.
    connect(m_events, &CPlayerEvents::eventChosen, this, [this](const EventRecord& e) {
        m_timeline->SetSelectedEvent(e.id);
        GoToEvent(e);
    });
    // When the event list changes, the timeline's mark follows the list's current event and its
    // rows are drawn again from the new list.
    connect(m_events, &CPlayerEvents::listChanged, this, [this] {
        m_timeline->SetSelectedEvent(m_events->CurrentId());
        FillTimeline();
    });
    // A click on a timeline mark brings the events tab to the front and selects the same event
    // there, so both views agree on it.
    connect(m_timeline, &CDayTimeline::eventClicked, this, [this](const EventRecord& e) {
        m_dayTabs->setCurrentWidget(m_events);
        m_events->Select(e.id);
        m_timeline->SetSelectedEvent(e.id);
        GoToEvent(e);
    });
    // A click on the timeline outside an event goes to that moment of that camera's recordings.
    connect(m_timeline, &CDayTimeline::momentClicked, this, [this](int camera, int64_t ms) { GoToMoment(camera, ms); });
    // The shortcuts belong to the dialog, so "]" and "[" step through the events wherever the
    // focus is inside it.
    auto* nextEvent = new QShortcut(QKeySequence(Qt::Key_BracketRight), this);
    connect(nextEvent, &QShortcut::activated, this, [this] { m_events->Step(1); });
    auto* prevEvent = new QShortcut(QKeySequence(Qt::Key_BracketLeft), this);
    connect(prevEvent, &QShortcut::activated, this, [this] { m_events->Step(-1); });
}

// Collects the non-empty file name of each non-null channel in g_channels; with no run going the
// vector is empty, so nothing counts as in use.
std::vector<std::string> FilesOfCurrentRun()
{
    std::vector<std::string> files;
    for (CameraChannel* ch : g_channels)
        if (ch && !ch->fileName.empty())
            files.push_back(ch->fileName);
    return files;
}

CPlayerDlg* OpenPlayerDialog(QWidget* parent, const std::string& recordFolder)
{
    // Only one player exists at a time: a new one gets WA_DeleteOnClose so closing frees it and
    // Instance can yield none again, while an open one is pointed at recordFolder, which reads it
    // again.
    CPlayerDlg* dlg = CPlayerDlg::Instance();
    if (!dlg) {
        // The function itself is handed over, not its result, so the files in use are asked for
        // afresh at each delete or check.
        dlg = new CPlayerDlg(recordFolder, FilesOfCurrentRun, parent);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        dlg->SetRecordFolder(recordFolder);
    }
    // show, raise and activateWindow bring an open but hidden or covered player to the front and
    // give it the focus.
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
    return dlg;
}
