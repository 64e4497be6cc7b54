#pragma once
// The application selector: the "Application" combo box's choice becomes the
// current application id of the device palette, the groups panel and the map.
#include <QObject>
#include <QString>

#include <functional>

class GroupsManager;
class QComboBox;

class ApplicationsManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // `devices` is the device palette: anything with setApplication(int).
    template <typename Devices>
    void setupComboBox(QComboBox* comboBox, Devices* devices, GroupsManager* groups) {
        std::function<void(int)> palette;
        if (devices) palette = [devices](int app) { devices->setApplication(app); };
        setup(comboBox, std::move(palette), groups);
    }
    void setupComboBox(QComboBox* comboBox, std::nullptr_t, GroupsManager* groups) { setup(comboBox, {}, groups); }

    int currentApplication = 1;
    QComboBox* comboBox = nullptr;
    GroupsManager* groupsManager = nullptr;

public slots:
    void onApplicationTextChanged(const QString& text);

signals:
    void currentApplicationChanged(int app);

private:
    void setup(QComboBox* comboBox, std::function<void(int)> palette, GroupsManager* groups);

    std::function<void(int)> setPaletteApplication_;
};
