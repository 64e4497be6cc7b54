#pragma once
// Text rules of group keys ("group_%1"), shared by the map and the groups.
#include <QString>

// "group_%1" with n; empty text when n is negative.
QString groupKeyForIndex(int n);

// The one form in which group keys are compared: "group_<n>" stays as it is,
// a bare decimal n becomes "group_<n>", a malformed "group_..." becomes empty,
// any other text stays as it is.
QString normaliseGroupKey(const QString& key);
