// The "存储" group of the options dialog: how long and how much to keep of the recordings, the
// low-space rule, and the space the recordings use now. Read from the profile when made, written
// by Save (the dialog's OK). UI thread only.
#pragma once
#include <QGroupBox>
#include <functional>

class QLabel;
class QSpinBox;

class CStorageGroup : public QGroupBox {
    Q_OBJECT
public:
    // Profile keys (section "storage") and their bounds; 0 means no limit.
    static constexpr const char* kSection = "storage";
    static constexpr const char* kDaysKey = "days";
    static constexpr const char* kGiBKey = "gb";
    static constexpr int kMaxDays = 3650;
    static constexpr int kMaxGiB = 100000;

    // usage gives the line on the space the recordings use (an empty function shows none).
    explicit CStorageGroup(QWidget* parent = nullptr, std::function<QString()> usage = {});

    // The stored limits, each within its bounds (anything else reads as 0, no limit).
    static int StoredDays();
    static int StoredGiB();

    bool Save();
    QSpinBox* DaysBox() const { return m_days; }
    QSpinBox* GiBBox() const { return m_gib; }
    QLabel* UsageLabel() const { return m_usage; }

private:
    QSpinBox* m_days = nullptr;
    QSpinBox* m_gib = nullptr;
    QLabel* m_usage = nullptr;
};
