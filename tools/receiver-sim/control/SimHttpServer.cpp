#include "SimHttpServer.h"

namespace quorix::sim {

void SimHttpServer::serveDefaultServiceAnswers()
{
    // A log archive is a zip of more than 512 bytes: the local-file signature, then filler.
    QByteArray zip("PK\x03\x04", 4);
    zip += QByteArray(2048, 'L');
    setAnswer("/remote/logcat?operation=11", {200, "application/zip", zip, false});
    // A 1 x 1 PNG picture.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
        0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
        0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
        0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    setAnswer("/remote/screencapture", {200, "image/png", QByteArray(reinterpret_cast<const char*>(png), sizeof png), false});
}

void SimHttpServer::serveDefaultSetupAnswers()
{
    setAnswer("/open_tv_ap", {200, "application/json", R"({"result":1})", false});
    setAnswer("/get_wifi_list", {200, "application/json", R"([{"ssid":"Room 1"},{"ssid":"Room 2"}])", false});
    setAnswer("/restart_tv/?test=true", {200, "application/json", "true", false});
}

void SimHttpServer::readFrom(Client& client)
{
    QTcpSocket* socket = client.socket;
    client.buffer += socket->readAll();
    if (client.buffer.indexOf("\r\n\r\n") < 0)
        return;
    const QList<QByteArray> requestLine = client.buffer.left(client.buffer.indexOf("\r\n")).split(' ');
    const QByteArray target = requestLine.value(1);
    requests_.push_back(requestLine.value(0) + ' ' + target);
    client.buffer.clear();

    SimHttpAnswer answer{404, "text/plain", "not found", false};
    if (answers_.contains(target))
        answer = answers_.value(target);
    if (answer.silent)
        return;
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + (answer.status == 200 ? " OK" : " Error") + "\r\n";
    reply += "Content-Type: " + answer.contentType + "\r\n";
    reply += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    reply += answer.body;
    socket->write(reply);
    socket->disconnectFromHost();
}

} // namespace quorix::sim
