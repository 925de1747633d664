#pragma once

class QNetworkAccessManager;

namespace tavro {

// A reply deleted with its manager never reports finished, so a coroutine
// awaiting it would never resume. Owners call this before their manager goes:
// each waiting reply is aborted and its request resumes, while the owner is
// still whole.
void abort_waiting_replies(QNetworkAccessManager& manager);

}  // namespace tavro
