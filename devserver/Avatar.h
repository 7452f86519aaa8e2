#pragma once

#include <QByteArray>

namespace devserver {

// A PNG picture for a user: a round badge in a colour of its own with a person outline.
QByteArray AvatarPng(qint64 userId, int size = 128);

} // namespace devserver
