/*
 * Looks up the program's Chinese source texts among Qt's installed translations, as a QString or
 * as a UTF-8 std::string.
 */
#include "platform/UiText.h"

#include <QCoreApplication>

QString UiText(const char* context, const char* chinese)
{
    return QCoreApplication::translate(context, chinese);
}

std::string UiString(const char* context, const char* chinese)
{
    return UiText(context, chinese).toStdString();
}
