// Test helpers for the camera selection dialog: fake V4L2 folders, running the dialog modally,
// clicks on the list, answering the size chooser. Test thread (the UI thread).
#pragma once
#include "devices/CameraSizeDlg.h"
#include "devices/SelectDevDlg.h"
#include "settings/SettingsStore.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <map>
#include <memory>

namespace selectdev {

namespace fs = std::filesystem;

inline void SetCameraSize(int index, const QString& value)
{
    QSettings s(QString::fromStdString(SettingsStore::ProfilePath()), QSettings::IniFormat);
    s.setValue(QStringLiteral("camera/size%1").arg(index), value);
    s.sync();
}

// A device folder with the given capture nodes (card texts, in order), answered by a fake query.
inline std::pair<std::string, CCameraDS::NodeProbe> FakeCameras(const std::vector<std::string>& cards)
{
    std::string dir = testenv::MakeTempDir("dev");
    std::map<std::string, std::string> byNode;
    for (size_t i = 0; i < cards.size(); ++i) {
        std::string node = "video" + std::to_string(i * 2);  // every camera also has a metadata node
        std::ofstream(dir + "/" + node) << "x";
        std::ofstream(dir + "/video" + std::to_string(i * 2 + 1)) << "x";
        byNode[node] = cards[i];
    }
    auto probe = [byNode](const std::string& path, CCameraDS::NodeInfo& info) {
        std::string node = fs::path(path).filename().string();
        info.capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE;
        auto it = byNode.find(node);
        if (it == byNode.end()) {
            info.deviceCaps = V4L2_CAP_META_CAPTURE;
            info.card = "metadata";
        } else {
            info.deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            info.card = it->second;
        }
        return true;
    };
    return {dir, probe};
}

// Runs the dialog modally; `interact` runs once the dialog is on screen. A dialog still open
// after the interaction is cancelled, so a failing test never hangs.
inline int RunDialog(CSelectDevDlg& dlg, const std::function<void()>& interact)
{
    bool shown = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (shown || !dlg.isVisible())
            return;
        shown = true;
        poll.stop();
        interact();
        if (dlg.isVisible())
            dlg.reject();
    });
    poll.start();
    QTimer::singleShot(20000, &dlg, [&] { if (dlg.isVisible()) dlg.reject(); });
    return dlg.exec();
}

inline QTreeWidget* List(CSelectDevDlg& dlg)
{
    return dlg.findChild<QTreeWidget*>(QString::number(CSelectDevDlg::IDC_DEVICE_LIST));
}

inline QPushButton* Button(CSelectDevDlg& dlg, int id)
{
    return dlg.findChild<QPushButton*>(QString::number(id));
}

inline void Click(QWidget* target, QPoint pos)
{
    QPointF global = target->mapToGlobal(QPointF(pos));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    QCoreApplication::processEvents();
}

// Where the list draws the check box of a row, in viewport coordinates.
inline QRect CheckBoxRect(QTreeWidget* list, int row)
{
    QModelIndex index = list->model()->index(row, 0);
    QStyleOptionViewItem opt;
    opt.initFrom(list);
    opt.rect = list->visualRect(index);
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    opt.checkState = list->topLevelItem(row)->checkState(0);
    opt.text = list->topLevelItem(row)->text(0);
    opt.widget = list;
    return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list);
}

// A point on the text of a cell, well clear of the check box.
inline QPoint OnCellText(QTreeWidget* list, int row, int column)
{
    QRect r = list->visualRect(list->model()->index(row, column));
    int x = column == 0 ? std::max(CheckBoxRect(list, row).right() + 20, r.left() + 40) : r.left() + 20;
    return QPoint(x, r.center().y());
}

// Runs act on the next size chooser that opens (polled from the event loop); a chooser still
// open after act, or 10 s later, is cancelled so a failing test never hangs.
inline void OnNextSizeChooser(const std::function<void(CCameraSizeDlg*)>& act)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(poll, &QTimer::timeout, [poll, act, started] {
        auto* chooser = qobject_cast<CCameraSizeDlg*>(QApplication::activeModalWidget());
        if (!chooser && started->elapsed() < 10000)
            return;
        poll->stop();
        poll->deleteLater();
        if (!chooser)
            return;
        act(chooser);
        if (chooser->isVisible())
            chooser->reject();
    });
    poll->start();
}

inline QComboBox* SizeBox(CCameraSizeDlg* chooser)
{
    return chooser->findChild<QComboBox*>(QString::number(CCameraSizeDlg::IDC_SIZE));
}

inline void ClickButton(QDialog* dlg, int id)
{
    QPushButton* b = dlg->findChild<QPushButton*>(QString::number(id));
    ASSERT_NE(b, nullptr) << id;
    b->click();
}

inline bool Checked(QTreeWidget* list, int row) { return list->topLevelItem(row)->checkState(0) == Qt::Checked; }

inline const QStringList kNoTask = {QStringLiteral("/usr/bin/wardex")};

}  // namespace selectdev
