#include "access/ModelRequestText.h"

#include "access/ModelControllerSupport.h"

QString requestFailureText(qint32 status) {
    switch (status) {
    case kModelStatusTimeout: return QStringLiteral("no answer from the device");
    case kModelStatusCancelled: return QStringLiteral("cancelled before the device answered");
    case kModelStatusNoAppKey: return QStringLiteral("the application key is missing");
    case kModelStatusNoClient: return QStringLiteral("the local node has no address");
    case kModelStatusBusy: return QStringLiteral("another request was in flight");
    case kModelStatusNotAllowed: return QStringLiteral("the address is not allowed");
    default: return QStringLiteral("error %1").arg(status);
    }
}
