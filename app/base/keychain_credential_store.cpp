/*
 * Reads and writes secrets by wrapping one QtKeychain job per call in a coroutine with a time
 * limit. Each call connects a handler that copies the job's result into a shared JobOutcome,
 * starts the job and waits for its finished signal. After the wait only the outcome is consulted,
 * not the job, which may already be deleted. The key is a reference used again after the wait, so
 * it must outlive the task.
 */
#include "base/keychain_credential_store.hpp"

#include "base/log_categories.hpp"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace tavro {

namespace {

// Shared by the coroutine and the finished handler: a job that ends after the time-out still has
// somewhere to write. `done` stays false until then, which is how a time-out is told from a
// result.
struct JobOutcome {
  bool done = false;
  QKeychain::Error error = QKeychain::NoError;
  QString error_text;
  QString data;
};

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

QCoro::Task<CredentialRead> KeychainCredentialStore::read(const QString& key) {
  // The job deletes itself once finished, also when we stop waiting for it.
  auto* job = new QKeychain::ReadPasswordJob(service_);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(key);
  auto outcome = std::make_shared<JobOutcome>();
  // Connected before the wait below connects its own handler, so the outcome is filled in by the
  // time the coroutine resumes.
  QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job* finished) {
    outcome->done = true;
    outcome->error = finished->error();
    outcome->error_text = finished->errorString();
    outcome->data = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
  });
  job->start();
  co_await qCoro(job, &QKeychain::Job::finished, timeout_);

  if (!outcome->done) {
    qCWarning(lc_platform) << "Credential store read timed out for key" << key;
    co_return CredentialRead{std::nullopt, true};
  }
  // A missing entry is a normal answer, with no value and `failed` false, so callers can tell it
  // from a store that could not be asked.
  if (outcome->error == QKeychain::EntryNotFound) co_return CredentialRead{};
  if (outcome->error != QKeychain::NoError) {
    qCWarning(lc_platform) << "Credential store read failed for key" << key << outcome->error_text;
    co_return CredentialRead{std::nullopt, true};
  }
  co_return CredentialRead{outcome->data, false};
}

QCoro::Task<bool> KeychainCredentialStore::write(const QString& key, const QString& value) {
  auto* job = new QKeychain::WritePasswordJob(service_);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(key);
  job->setTextData(value);
  auto outcome = std::make_shared<JobOutcome>();
  QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job* finished) {
    outcome->done = true;
    outcome->error = finished->error();
    outcome->error_text = finished->errorString();
  });
  job->start();
  co_await qCoro(job, &QKeychain::Job::finished, timeout_);

  if (!outcome->done) {
    // Giving up does not cancel the job, so the value may still be stored later; false means only
    // that the write was not confirmed.
    qCWarning(lc_platform) << "Credential store write timed out for key" << key;
    co_return false;
  }
  if (outcome->error != QKeychain::NoError) {
    qCWarning(lc_platform) << "Credential store write failed for key" << key << outcome->error_text;
    co_return false;
  }
  co_return true;
}

}  // namespace tavro
