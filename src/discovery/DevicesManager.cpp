/*
 * Keeps the report callback and the stop and pause flags of a search, and turns a colon-separated
 * reply into one Device for that callback.
 */
#include "discovery/DevicesManager.h"

#include "protocol/EntryChecks.h"
#include "protocol/QXAnalysisData.h"
#include "protocol/ServiceDatagram.h"

#include <QStringList>

namespace quorix {

DevicesManager& DevicesManager::defaultManager()
{
    static DevicesManager instance;
    return instance;
}

void DevicesManager::StartSearch(Report report)
{
    mblock_ = std::move(report);
    req_stop_ = false;
    sendSearchCMD();
}

void DevicesManager::StopSearch()
{
    req_stop_ = true;
}

void DevicesManager::PauseSearch()
{
    req_pause_ = true;
}

void DevicesManager::ResumeSearch()
{
    req_pause_ = false;
    sendSearchCMD();
}

QByteArray DevicesManager::buildSearchDevicesMessage()
{
    return ServiceDatagram::probe();
}

bool DevicesManager::onUdpSocketDidReceiveData(const QByteArray& data, long tag, const QString& host, quint16)
{
    if (tag != kReplyTag || req_pause_ || !EntryChecks::isValidIPAddress(host))
        return false;
    // Field 1 is the name and field 2 begins with the port, so "x:Room:8121" is just long enough;
    // a reply with fewer fields is dropped.
    const QStringList fields = QString::fromUtf8(data).split(QLatin1Char(':'));
    if (fields.size() < 3 || !mblock_)
        return false;
    Device device;
    device.setMDevicename(fields[1]);
    device.setMHostIp(host);
    device.setMPort(QXAnalysisData::leadingDecimal(fields[2]));
    // The later fields are optional: a reply of six fields sets the features from field 5 and
    // leaves mFps as Device initialised it.
    if (fields.size() >= 6)
        device.setMServer_features(hexStringToInt(fields[5]));
    if (fields.size() >= 7)
        device.setMFps(hexStringToInt(fields[6]));
    mblock_(device);
    return false;
}

} // namespace quorix
