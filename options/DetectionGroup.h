// The detection options beside the face flag: motion detection on every camera (detect/motion,
// on by default) and its sensitivity (detect/sensitivity: 0 低, 1 中, 2 高; 中 by default), and
// recording only around motion instead of continuously (detect/motiononly, off by default), which
// needs motion detection and can only be ticked while it is on.
// Loaded from and saved to the profile directly; UI thread.
#pragma once
#include <QWidget>

class QCheckBox;
class QComboBox;

class CDetectionGroup : public QWidget {
    Q_OBJECT
public:
    explicit CDetectionGroup(QWidget* parent = nullptr);
    void Load();
    void Save() const;
    QCheckBox* MotionBox() const { return m_motion; }
    QComboBox* SensitivityBox() const { return m_sensitivity; }
    QCheckBox* MotionOnlyBox() const { return m_motionOnly; }

private:
    QCheckBox* m_motion = nullptr;
    QComboBox* m_sensitivity = nullptr;
    QCheckBox* m_motionOnly = nullptr;
};
