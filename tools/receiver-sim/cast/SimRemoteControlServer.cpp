/*
 * Packs input records into 16-byte big-endian blocks and writes the same bytes to each connected
 * client. parseRecords() turns text into the list that sendRecords() takes.
 */
#include "SimRemoteControlServer.h"

#include <QDateTime>
#include <QtEndian>

namespace quorix::sim {

int SimRemoteControlServer::sendRecords(const std::vector<std::pair<quint32, qint32>>& records)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QByteArray bytes;
    for (const auto& [type, value] : records) {
        // The time stamp is split into whole seconds and nanoseconds: 1234567 ms becomes 1234 and
        // 567000000. All records of one call share the same time.
        char r[16];
        qToBigEndian<quint32>(type, r);
        qToBigEndian<qint32>(value, r + 4);
        qToBigEndian<quint32>(quint32(now / 1000), r + 8);
        qToBigEndian<quint32>(quint32(now % 1000 * 1000000), r + 12);
        bytes.append(r, sizeof r);
    }
    for (const Client& client : clients())
        client.socket->write(bytes);
    return openConnections();
}

// Empty items are skipped, so "1:2,,3:-4" gives two records. The type must be unsigned, while the
// value may be negative. On false, the list may still hold the items read before the bad one.
bool SimRemoteControlServer::parseRecords(const QString& text, std::vector<std::pair<quint32, qint32>>* records)
{
    records->clear();
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = item.trimmed().split(QLatin1Char(':'));
        bool typeOk = false, valueOk = false;
        const uint type = parts.size() == 2 ? parts[0].toUInt(&typeOk) : 0;
        const int value = parts.size() == 2 ? parts[1].toInt(&valueOk) : 0;
        if (!typeOk || !valueOk)
            return false;
        records->emplace_back(quint32(type), qint32(value));
    }
    return !records->empty();
}

} // namespace quorix::sim
