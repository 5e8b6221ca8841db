#include "options/DetectionGroup.h"

#include "settings/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

CDetectionGroup::CDetectionGroup(QWidget* parent) : QWidget(parent)
{
    m_motion = new QCheckBox(tr("启用移动侦测"), this);
    m_motion->setObjectName("MotionDetect");
    auto* label = new QLabel(tr("灵敏度："), this);
    m_sensitivity = new QComboBox(this);
    m_sensitivity->setObjectName("MotionSensitivity");
    m_sensitivity->addItems({tr("低"), tr("中"), tr("高")});
    label->setBuddy(m_sensitivity);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_motion);
    row->addSpacing(12);
    row->addWidget(label);
    row->addWidget(m_sensitivity);
    row->addStretch(1);
    connect(m_motion, &QCheckBox::toggled, m_sensitivity, &QWidget::setEnabled);
}

void CDetectionGroup::Load()
{
    m_motion->setChecked(theSettings.GetInt("detect", "motion", 1) != 0);
    const int s = theSettings.GetInt("detect", "sensitivity", 1);
    m_sensitivity->setCurrentIndex(s >= 0 && s <= 2 ? s : 1);
    m_sensitivity->setEnabled(m_motion->isChecked());
}

void CDetectionGroup::Save() const
{
    theSettings.SetInt("detect", "motion", m_motion->isChecked() ? 1 : 0);
    theSettings.SetInt("detect", "sensitivity", m_sensitivity->currentIndex());
}
