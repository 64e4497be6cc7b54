/*
 * Splits a sensor exchange into a slot that returns at once and signals that bring the outcome
 * later. Value signals carry the data, while the RequestFinished signals carry success or failure
 * together with the status from the wrapper's event. Slots and signals are tied together by
 * element address, not by a request number.
 */
#pragma once
// The user-interface side of the Sensor client: descriptor, output voltage and
// current, one property, and the sensor settings, reported per element.
#include <QList>
#include <QObject>

#include "host/MeshHostWrapper.h"

class ComPortController;

// Has to stand at global scope, after the enum's full definition and before the type is registered
// or stored in a QVariant.
Q_DECLARE_METATYPE(SensorUiEvent::Op)

class UISensorController : public QObject {
    Q_OBJECT
public:
    UISensorController(MeshHostWrapper* wrapper, ComPortController* connection, QObject* parent = nullptr);

    bool canQuery() const;
    MeshHostWrapper* wrapper() const { return wrapper_; }

public slots:
    // Each returns true when the request was handed to the wrapper.
    bool requestDescriptor(ushort elementAddr, int appKeyIndex);
    bool requestVoltage(ushort elementAddr, int appKeyIndex);
    bool requestCurrent(ushort elementAddr, int appKeyIndex);
    bool requestProperty(ushort elementAddr, int appKeyIndex, ushort propertyId);
    bool requestSetting(ushort elementAddr, int appKeyIndex, ushort sensorPropertyId, ushort settingPropertyId);
    // rawValue is handed on unchanged and must hold at least one byte.
    bool setSetting(ushort elementAddr, int appKeyIndex, ushort sensorPropertyId, ushort settingPropertyId,
                    QList<quint8> rawValue);

signals:
    void descriptorUpdated(ushort elementAddr, QList<quint16> propertyIds);
    void descriptorRequestFinished(ushort elementAddr, bool success, int status);
    void voltageUpdated(ushort elementAddr, SensorUiEvent ev);
    void voltageRequestFinished(ushort elementAddr, bool success, int status);
    void currentUpdated(ushort elementAddr, SensorUiEvent ev);
    void currentRequestFinished(ushort elementAddr, bool success, int status);
    // Can arrive without a settingRequestFinished after it, so it must not be taken as the end of
    // a request.
    void settingUpdated(ushort elementAddr, SensorUiEvent ev);
    void settingRequestFinished(ushort elementAddr, SensorUiEvent::Op op, bool success, int status);

private:
    bool canSend(ushort elementAddr, int appKeyIndex) const;
    void onSensorUiEvent(const SensorUiEvent& ev);
    void onAccessRx(const AccessRxEvent& ev);

    // Neither pointer is owned or deleted here; both objects must stay alive while the controller
    // uses them.
    MeshHostWrapper* wrapper_;
    ComPortController* connection_;
};
