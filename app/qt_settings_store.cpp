/*
 * Stores named numbers and texts for the current user through QSettings, inside one section that
 * is entered on construction and left, with a sync, on destruction. Numbers are written as
 * unsigned 32-bit values and are read back in either signed or unsigned form.
 */
#include "app/qt_settings_store.h"

#include <limits>

namespace quorv {
namespace {

QString ToQt(std::string_view text) {
  // Passes the size explicitly, so a string_view need not end in a null.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QtSettingsStore::QtSettingsStore()
    : settings_(QSettings::NativeFormat, QSettings::UserScope, ToQt(kSettingsCompany),
                ToQt(kSettingsApplication)) {
  settings_.beginGroup(ToQt(kSettingsSection));
}

QtSettingsStore::~QtSettingsStore() {
  settings_.endGroup();
  // Writes out pending changes before the settings object goes away.
  settings_.sync();
}

std::optional<std::int32_t> QtSettingsStore::ReadNumber(std::string_view name) {
  const QVariant value = settings_.value(ToQt(name));
  // A missing name gives nothing, not zero.
  if (!value.isValid()) return std::nullopt;
  bool ok = false;
  const qlonglong number = value.toLongLong(&ok);
  // A 32-bit value, signed or unsigned: -1 may come back as 4294967295.
  if (!ok || number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  // Going through uint32 maps 4294967295 to -1, while -5 stays -5.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
}

std::optional<std::string> QtSettingsStore::ReadText(std::string_view name) {
  const QVariant value = settings_.value(ToQt(name));
  if (!value.isValid() || !value.canConvert<QString>()) return std::nullopt;
  return value.toString().toStdString();
}

void QtSettingsStore::WriteNumber(std::string_view name, std::int32_t value) {
  // A 32-bit number with all bits set for -1, as the registry holds it.
  settings_.setValue(ToQt(name), static_cast<quint32>(value));
}

void QtSettingsStore::WriteText(std::string_view name, const std::string& text) {
  settings_.setValue(ToQt(name), QString::fromStdString(text));
}

}  // namespace quorv
