#pragma once
// A small rounded count badge; users set the count as its text.
#include <QLabel>

class CounterLabel : public QLabel {
    Q_OBJECT
public:
    explicit CounterLabel(QWidget* parent = nullptr);
};
