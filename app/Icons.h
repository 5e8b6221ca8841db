// The program's own icons, drawn in code: program icon and the 32x32 toolbar images. UI thread.
#pragma once
#include <QIcon>

enum class IconId { Program = 128, Start = 131, Stop = 132, Photo = 133, Help = 134, Options = 135, Update = 136 };

QIcon MakeIcon(IconId id);
