/*
 * Builds the storage limits group. Two spin boxes are loaded from the profile's storage section
 * when the group is made, and a usage line is filled from the caller's function. Save writes both
 * boxes back, and nothing reaches the profile before it is called.
 */
#include "options/StorageGroup.h"

#include "settings/SettingsStore.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

namespace {
// A stored value outside 0..max reads as 0, which the boxes show with their special no-limit text;
// for example, days 5000 against a maximum of 3650 gives 0.
int Bounded(int value, int max) { return value >= 0 && value <= max ? value : 0; }
}

int CStorageGroup::StoredDays() { return Bounded(theSettings.GetInt(kSection, kDaysKey, 0), kMaxDays); }
int CStorageGroup::StoredGiB() { return Bounded(theSettings.GetInt(kSection, kGiBKey, 0), kMaxGiB); }

CStorageGroup::CStorageGroup(QWidget* parent, std::function<QString()> usage) : QGroupBox(tr("存储"), parent)
{
    setObjectName(QStringLiteral("storage"));
    auto* lblDays = new QLabel(tr("录像最多保留天数："), this);
    m_days = new QSpinBox(this);
    m_days->setObjectName(QStringLiteral("storageDays"));
    m_days->setRange(0, kMaxDays);
    m_days->setSpecialValueText(tr("不限"));
    m_days->setSuffix(tr(" 天"));
    m_days->setValue(StoredDays());
    auto* lblGiB = new QLabel(tr("录像最多占用："), this);
    m_gib = new QSpinBox(this);
    m_gib->setObjectName(QStringLiteral("storageGiB"));
    m_gib->setRange(0, kMaxGiB);
    m_gib->setSpecialValueText(tr("不限"));
    m_gib->setSuffix(QStringLiteral(" GB"));
    m_gib->setValue(StoredGiB());
    auto* rules = new QLabel(tr("超出时自动删除本软件最早的录像（正在录制和刚写完的不删）。"
                                "磁盘剩余空间低于 0.3 GB 时，也会删除最早的录像，直到空间足够。每分钟和启动时检查一次。"),
                             this);
    rules->setWordWrap(true);
    m_usage = new QLabel(this);
    m_usage->setObjectName(QStringLiteral("storageUsage"));
    m_usage->setWordWrap(true);
    m_usage->setTextFormat(Qt::PlainText);
    // The usage text is read once, here; it does not change while the group is shown.
    if (usage)
        m_usage->setText(usage());

    auto* grid = new QGridLayout(this);
    grid->addWidget(lblDays, 0, 0);
    grid->addWidget(m_days, 0, 1);
    grid->addWidget(lblGiB, 0, 2);
    grid->addWidget(m_gib, 0, 3);
    grid->addWidget(rules, 1, 0, 1, 5);
    grid->addWidget(m_usage, 2, 0, 1, 5);
    grid->setColumnStretch(4, 1);
}

bool CStorageGroup::Save()
{
    const bool days = theSettings.SetInt(kSection, kDaysKey, m_days->value());
    const bool gib = theSettings.SetInt(kSection, kGiBKey, m_gib->value());
    // Both keys are written even when the first write fails, and the result is true only when both
    // succeeded.
    return days && gib;
}
