#include "core/subscription_schedule.hpp"

#include "base/preferences_store.hpp"
#include "base/qt_scheduler.hpp"
#include "core/core_log.hpp"

#include <QPointer>
#include <QTimeZone>

#include <algorithm>

namespace tavro {

SubscriptionSchedule::SubscriptionSchedule(PreferencesStore& preferences, Update update, Scheduler* scheduler,
                                           std::chrono::milliseconds tick, QObject* parent)
    : QObject(parent), preferences_(preferences), update_(std::move(update)),
      scheduler_(scheduler ? *scheduler : system_scheduler()), interval_(tick) {}

std::chrono::minutes SubscriptionSchedule::backoff(int failures) {
  if (failures <= 0) return std::chrono::minutes(0);
  return std::min(std::chrono::minutes(1 << std::min(failures - 1, 6)), std::chrono::minutes(60));
}

void SubscriptionSchedule::start() {
  arm();
  planned_ = scheduler_.now().addMSecs(interval_.count());
  check();
}

void SubscriptionSchedule::arm() {
  // Armed before the tick runs, so a slow check does not stretch the period.
  next_tick_ = scheduler_.after(interval_, [this] {
    arm();
    tick();
  });
}

void SubscriptionSchedule::tick() {
  const QDateTime now = scheduler_.now();
  // A timer does not run while the machine sleeps: its tick then comes late by the sleep.
  if (planned_.isValid() && now > planned_.addMSecs(interval_.count())) {
    qCInfo(lc_core).noquote() << "woke after" << planned_.secsTo(now) << "s: checking the subscription";
    emit woke();
  }
  planned_ = now.addMSecs(interval_.count());
  check();
}

std::optional<QDateTime> SubscriptionSchedule::next_due() const {
  const qint64 chosen = preferences_.get_int(interval_key(), default_interval_hours);
  if (chosen <= 0) return std::nullopt;
  const qint64 server = preferences_.get_int(server_interval_key(), 0);
  const qint64 hours = server > 0 ? server : chosen;
  const QDateTime last = QDateTime::fromString(preferences_.get_text(updated_key(), QString()), Qt::ISODate);
  // Never updated: due now.
  QDateTime due = last.isValid() ? last.addSecs(hours * 3600) : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
  if (failures_ > 0 && retry_at_ > due) due = retry_at_;
  return due;
}

QCoro::Task<void> SubscriptionSchedule::check() {
  if (running_) co_return;
  const auto due = next_due();
  if (!due || scheduler_.now() < *due) co_return;
  QPointer<SubscriptionSchedule> self(this);
  running_ = true;
  qCInfo(lc_core) << "subscription update due";
  const bool ok = co_await update_();
  if (!self) co_return;
  running_ = false;
  record(ok);
}

void SubscriptionSchedule::record(bool ok) {
  if (ok) {
    failures_ = 0;
    retry_at_ = QDateTime();
    return;
  }
  ++failures_;
  retry_at_ = scheduler_.now().addSecs(std::chrono::duration_cast<std::chrono::seconds>(backoff(failures_)).count());
  qCWarning(lc_core).noquote() << "subscription update failed; next try at" << retry_at_.toString(Qt::ISODate);
}

}  // namespace tavro
