/*
 * Turns a camera's ignore rectangles into profile text and back, and reads or replaces that
 * camera's one entry in the settings section.
 */
#include "settings/IgnoreZones.h"

#include "settings/SettingsStore.h"

#include <QString>
#include <QStringList>
#include <algorithm>

namespace IgnoreZones {

std::string Format(const std::vector<QRectF>& zones)
{
    QStringList parts;
    for (const QRectF& z : zones)
        parts << QString::asprintf("%.6f,%.6f,%.6f,%.6f", z.x(), z.y(), z.width(), z.height());
    return parts.join(';').toStdString();
}

std::vector<QRectF> Parse(const std::string& text)
{
    std::vector<QRectF> out;
    const QRectF whole(0, 0, 1, 1);
    // Empty parts from ";;" or a trailing ';' are skipped; a part with any field that is not a
    // number is dropped whole.
    for (const QString& part : QString::fromStdString(text).split(';', Qt::SkipEmptyParts)) {
        const QStringList n = part.split(',');
        if (n.size() != 4)
            continue;
        double v[4];
        bool ok = true;
        for (int i = 0; i < 4 && ok; ++i)
            v[i] = n[i].trimmed().toDouble(&ok);
        if (!ok)
            continue;
        // normalized() turns negative widths and heights around, and the intersection with the
        // unit square cuts the rectangle to the picture: 0.9,0.9,0.5,0.5 becomes 0.9,0.9,0.1,0.1.
        const QRectF z = QRectF(v[0], v[1], v[2], v[3]).normalized() & whole;
        if (z.width() >= kMinSide && z.height() >= kMinSide)
            out.push_back(z);
    }
    return out;
}

std::vector<QRectF> Of(int number)
{
    return Parse(theSettings.GetString(kSection, std::to_string(number), ""));
}

bool Store(int number, const std::vector<QRectF>& zones)
{
    const std::string key = std::to_string(number);
    // The other cameras' entries are copied as read and this key is left out, so an empty zone
    // list writes the section without it.
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto& entry : theSettings.GetSection(kSection))
        if (entry.first != key)
            entries.push_back(std::move(entry));
    if (!zones.empty())
        entries.emplace_back(key, Format(zones));
    return theSettings.ReplaceSection(kSection, entries);
}

}  // namespace IgnoreZones
