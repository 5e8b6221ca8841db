// The recording player's picture area: the current frame or photo, scaled to fit with its
// proportions kept, or a line of text when there is nothing to show. Also the player's icon.
// UI thread only.
#pragma once
#include <QIcon>
#include <QImage>
#include <QString>
#include <QWidget>

class CPlayerView : public QWidget {
public:
    explicit CPlayerView(QWidget* parent = nullptr);

    // Shows a picture; the image must stay valid until the next call (it is not copied).
    void SetImage(const QImage& image);
    // Shows text instead of a picture.
    void SetText(const QString& text);
    const QImage& Image() const { return m_image; }
    const QString& Text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage m_image;
    QString m_text;
};

// Icon of the player's toolbar button and window: a film frame with a play mark.
QIcon PlaybackIcon();
