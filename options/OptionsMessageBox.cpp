/*
 * Builds a request for each message box, titled with the program's title string, and either hands
 * it to the installed hook or shows a real modal QMessageBox. The hook lives in one function-local
 * static that SetHook swaps.
 */
#include "options/OptionsMessageBox.h"
#include "platform/DialogFrame.h"

#include "settings/SettingsStore.h"

#include <utility>

namespace {
COptionsMessageBox::Hook& CurrentHook()
{
    static COptionsMessageBox::Hook hook;
    return hook;
}
}  // namespace

QMessageBox::StandardButton COptionsMessageBox::Show(QWidget* parent, QMessageBox::Icon icon,
                                                     const QString& text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton)
{
    Request req;
    req.parent = parent;
    req.icon = icon;
    req.title = QString::fromStdString(g_strTitle);
    req.text = text;
    req.buttons = buttons;
    req.defaultButton = defaultButton;
    // An empty std::function tests false, so an empty hook falls through to the real box.
    if (const Hook& hook = CurrentHook())
        return hook(req);

    QMessageBox box(req.icon, req.title, req.text, req.buttons, req.parent, kDialogFrameFlags);
    if (req.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(req.defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

COptionsMessageBox::Hook COptionsMessageBox::SetHook(Hook hook)
{
    return std::exchange(CurrentHook(), std::move(hook));
}
