#include "SimRemoteControlServer.h"

#include <QDateTime>
#include <QtEndian>

namespace quorix::sim {

SimRemoteControlServer::SimRemoteControlServer(QObject* parent) : QObject(parent)
{
    clock_.start();
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            clients_.push_back(socket);
            ++accepted_;
            if (onLink)
                onLink({kDefaultPort, true, clock_.elapsed()});
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                std::erase(clients_, socket);
                socket->deleteLater();
                if (onLink)
                    onLink({kDefaultPort, false, clock_.elapsed()});
            });
        }
    });
}

SimRemoteControlServer::~SimRemoteControlServer() { close(); }

int SimRemoteControlServer::sendRecords(const std::vector<std::pair<quint32, qint32>>& records)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QByteArray bytes;
    for (const auto& [type, value] : records) {
        char r[16];
        qToBigEndian<quint32>(type, r);
        qToBigEndian<qint32>(value, r + 4);
        qToBigEndian<quint32>(quint32(now / 1000), r + 8);
        qToBigEndian<quint32>(quint32(now % 1000 * 1000000), r + 12);
        bytes.append(r, sizeof r);
    }
    for (QTcpSocket* s : clients_)
        s->write(bytes);
    return int(clients_.size());
}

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

bool SimRemoteControlServer::listen(const QHostAddress& address, quint16 port) { return server_.listen(address, port); }

void SimRemoteControlServer::close()
{
    server_.close();
    auto clients = std::move(clients_);
    clients_.clear();
    for (QTcpSocket* s : clients) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

} // namespace quorix::sim
