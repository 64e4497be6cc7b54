#pragma once
// The widget under the map's drawing tools; the rubber band that draws and
// erases group areas is added to it with the lasso tools.
#include <QWidget>

class LassoSelect : public QWidget {
    Q_OBJECT
public:
    explicit LassoSelect(QWidget* parent = nullptr) : QWidget(parent) {}
};
