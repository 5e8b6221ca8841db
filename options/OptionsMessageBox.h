// Message boxes of the options dialogs, with a replaceable hook so tests can answer them.
// UI thread only.
#pragma once
#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

class COptionsMessageBox {
public:
    // One message box as the dialogs ask for it.
    struct Request {
        QWidget* parent = nullptr;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;  // the program's display title
        QString text;
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };
    using Hook = std::function<QMessageBox::StandardButton(const Request&)>;

    // Shows a modal message box titled with the display title and returns the button pressed
    // (the escape button when it is closed). With a hook installed the hook answers instead.
    static QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            QMessageBox::StandardButton defaultButton =
                                                QMessageBox::NoButton);

    // Installs a hook (an empty one restores the real message box); returns the previous hook.
    static Hook SetHook(Hook hook);
};
