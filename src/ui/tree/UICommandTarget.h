#pragma once
// One control target of the tree: which element and application key serve
// on/off, lightness, colour, power-up, Light LC timing and sensor readings
// behind one channel or element row. An `elementAddress` of 0 marks the
// empty target, which gets no controls.
#include <QList>
#include <QString>

struct UICommandTarget {
    QString macText;
    QString nodeLabel;
    QString title;
    bool hasLightness = true;
    bool hasCtl = true;
    bool hasPowerOnOffSetup = false;
    bool lightnessWithoutCtl = false;
    bool hasHsl = false;
    quint16 onOffElement = 0;
    int onOffAppKeyIndex = -1;
    quint16 ctlElement = 0;
    int ctlAppKeyIndex = -1;
    quint16 lightnessElement = 0;
    int lightnessAppKeyIndex = -1;
    quint16 hslElement = 0;
    int hslAppKeyIndex = -1;
    quint16 ctlTemperatureElement = 0;
    int ctlTemperatureAppKeyIndex = -1;
    quint16 sensorElement = 0;
    int sensorAppKeyIndex = -1;
    quint16 powerOnOffSetupElement = 0;
    int powerOnOffSetupAppKeyIndex = -1;
    quint16 lcSetupElement = 0;
    int lcSetupAppKeyIndex = -1;
    quint16 nextSensorElement = 0;
    int nextSensorAppKeyIndex = -1;
    QList<quint16> sensorPropertyIds;
    quint16 elementAddress = 0;

    bool isEmpty() const { return elementAddress == 0; }
    bool isSensorTarget() const
    {
        return sensorElement != 0 && onOffElement == 0 && ctlElement == 0 && lightnessElement == 0 &&
               ctlTemperatureElement == 0;
    }
    quint16 lightingElement() const
    {
        if (ctlElement != 0) return ctlElement;
        return lightnessWithoutCtl ? lightnessElement : 0;
    }
    int lightingAppKeyIndex() const
    {
        if (ctlElement != 0) return ctlAppKeyIndex;
        return lightnessWithoutCtl ? lightnessAppKeyIndex : -1;
    }
};
