#pragma once

// Reading the JSON-lines files the devserver keeps (reports.jsonl, page.jsonl).

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

// One object per non-empty line, in order; none when the file cannot be read.
inline QList<QJsonObject> JsonLines(const QString& path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty()) {
                lines.append(QJsonDocument::fromJson(line).object());
            }
        }
    }
    return lines;
}
