#pragma once
// One control target of the device tree: a channel or an element of a node,
// with the element and AppKey index of every model that can be controlled
// through it. Built by the network tree panel from the node snapshot and
// handed by value to the row controls and the control windows.
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

struct UICommandTarget {
    QString macText;    // the node's MAC (element targets); empty for channel targets
    QString nodeLabel;  // node name, or the channel view's node label
    QString title;      // "Channel 1", "Element: 0X0010", "Elements: 0X0002, 0X0003"
    bool hasLightness = true;
    bool hasCtl = true;
    bool hasPowerOnOffSetup = false;
    bool lightnessWithoutCtl = false;
    bool hasHsl = false;
    // Element 0: the model is absent. AppKey index below 0: no key bound.
    quint16 onOffElement = 0;
    int onOffAppKeyIndex = -1;
    quint16 ctlElement = 0;
    int ctlAppKeyIndex = -1;
    quint16 lightnessElement = 0;
    int lightnessAppKeyIndex = -1;
    quint16 hslElement = 0;
    int hslAppKeyIndex = -1;
    quint16 ctlTemperatureElement = 0;  // of the next element (element targets only)
    int ctlTemperatureAppKeyIndex = -1;
    quint16 sensorElement = 0;
    int sensorAppKeyIndex = -1;
    quint16 powerOnOffSetupElement = 0;
    int powerOnOffSetupAppKeyIndex = -1;
    quint16 lcSetupElement = 0;
    int lcSetupAppKeyIndex = -1;
    quint16 nextSensorElement = 0;  // Sensor Server of the next element
    int nextSensorAppKeyIndex = -1;
    QList<quint16> sensorPropertyIds;  // the sensor descriptor of sensorElement
    quint16 elementAddress = 0;        // 0 marks the empty target

    // A sensor and nothing to switch or dim.
    bool isSensorTarget() const {
        return sensorElement != 0 && onOffElement == 0 && ctlElement == 0 && lightnessElement == 0 &&
               ctlTemperatureElement == 0;
    }
    // The element that takes brightness: the CTL Server, else a Lightness
    // Server without CTL, else none.
    quint16 lightingElement() const {
        if (ctlElement != 0) return ctlElement;
        return lightnessWithoutCtl ? lightnessElement : quint16(0);
    }
    int lightingAppKeyIndex() const {
        if (ctlElement != 0) return ctlAppKeyIndex;
        return lightnessWithoutCtl ? lightnessAppKeyIndex : -1;
    }
};

Q_DECLARE_METATYPE(UICommandTarget)
