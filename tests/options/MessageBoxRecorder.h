// Test helper: answers the options dialogs' message boxes and records what they asked.
#pragma once
#include "options/OptionsMessageBox.h"

#include <deque>
#include <vector>

class MessageBoxRecorder {
public:
    MessageBoxRecorder()
    {
        m_previous = COptionsMessageBox::SetHook([this](const COptionsMessageBox::Request& r) {
            calls.push_back(r);
            if (!answers.empty()) {
                QMessageBox::StandardButton a = answers.front();
                answers.pop_front();
                return a;
            }
            // Unscripted: the first button offered (OK, or Yes for a question).
            if (r.buttons & QMessageBox::Ok)
                return QMessageBox::Ok;
            return QMessageBox::Yes;
        });
    }
    ~MessageBoxRecorder() { COptionsMessageBox::SetHook(m_previous); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<COptionsMessageBox::Request> calls;
    std::deque<QMessageBox::StandardButton> answers;

private:
    COptionsMessageBox::Hook m_previous;
};
