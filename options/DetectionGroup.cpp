/*
 * Builds two rows of motion options and moves their three values between the widgets and the
 * profile's detect section. Load sets the widgets from the profile and Save writes them back.
 * Toggling the motion box enables or disables the sensitivity list and the motion-only box, so
 * both stay greyed out while motion detection is off.
 */
#include "options/DetectionGroup.h"

#include "settings/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

CDetectionGroup::CDetectionGroup(QWidget* parent) : QWidget(parent)
{
    m_motion = new QCheckBox(tr("启用移动侦测"), this);
    m_motion->setObjectName("MotionDetect");
    auto* label = new QLabel(tr("灵敏度："), this);
    m_sensitivity = new QComboBox(this);
    m_sensitivity->setObjectName("MotionSensitivity");
    m_sensitivity->addItems({tr("低"), tr("中"), tr("高")});
    label->setBuddy(m_sensitivity);
    m_motionOnly = new QCheckBox(tr("仅在有移动时录像"), this);
    m_motionOnly->setObjectName("MotionOnlyRecording");
    m_motionOnly->setToolTip(tr("只保存每次移动前约5秒到移动结束后约10秒的录像；需要启用移动侦测"));
    auto* hint = new QLabel(tr("（需启用移动侦测）"), this);
    hint->setObjectName("MotionOnlyHint");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    column->addLayout(row);
    auto* second = new QHBoxLayout;
    column->addLayout(second);
    second->addWidget(m_motionOnly);
    second->addWidget(hint);
    second->addStretch(1);
    row->addWidget(m_motion);
    row->addSpacing(12);
    row->addWidget(label);
    row->addWidget(m_sensitivity);
    row->addStretch(1);
    // Enabling follows the motion box only when it changes state; Load therefore also sets the
    // enabled state itself.
    connect(m_motion, &QCheckBox::toggled, m_sensitivity, &QWidget::setEnabled);
    connect(m_motion, &QCheckBox::toggled, m_motionOnly, &QWidget::setEnabled);
}

void CDetectionGroup::Load()
{
    m_motion->setChecked(theSettings.GetInt("detect", "motion", 1) != 0);
    const int s = theSettings.GetInt("detect", "sensitivity", 1);
    // A stored index outside 0..2, for example 5 or -1, falls back to 1 (中) instead of being
    // passed to the list.
    m_sensitivity->setCurrentIndex(s >= 0 && s <= 2 ? s : 1);
    // setChecked emits toggled only on a change, so when the profile matches the box's current
    // state the connections above would not run; the enabled state is set explicitly here.
    m_sensitivity->setEnabled(m_motion->isChecked());
    m_motionOnly->setChecked(theSettings.GetInt("detect", "motiononly", 0) != 0);
    m_motionOnly->setEnabled(m_motion->isChecked());
}

void CDetectionGroup::Save() const
{
    theSettings.SetInt("detect", "motion", m_motion->isChecked() ? 1 : 0);
    // The index is written as the list shows it; Load's range check is what guards against bad
    // stored values.
    theSettings.SetInt("detect", "sensitivity", m_sensitivity->currentIndex());
    theSettings.SetInt("detect", "motiononly", m_motionOnly->isChecked() ? 1 : 0);
}
