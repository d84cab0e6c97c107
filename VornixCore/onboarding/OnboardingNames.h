#pragma once
// Names guessed from an e-mail address, and the names a profile form starts with when the account
// may hold only such guesses.
#include <QString>

#include <utility>

namespace vornix::onboarding::OnboardingNames {

// First and last name from the address's local part: its pieces between ".", "-", "_" and "+",
// each capitalised; "New" and "User" stand in for a missing first or last name.
std::pair<QString, QString> guess(const QString& email);

// The account's names unchanged unless both equal the guess from `email`; then the placeholders
// "New" and "User" become empty.
std::pair<QString, QString> prefill(const QString& firstName, const QString& lastName, const QString& email);

} // namespace vornix::onboarding::OnboardingNames
