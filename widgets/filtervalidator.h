// cFilterValidator: accepts text made only of the characters of a filter.
//
// Filter notation: a "-" between two characters stands for the inclusive
// range between them ("0-9"), a "-" at the start or the end stands for
// itself, and a backslash makes the next character literal ("\-").  So
// "0-9.dB+-" is the digits, point, d, B, plus and minus, and "+-." is the
// range from plus to point, which includes the comma.
//
// A QLineEdit with this validator refuses a typed character outside the set
// and keeps its text as it was.
#pragma once

#include <QString>
#include <QValidator>
#include <bitset>

class cFilterValidator : public QValidator {
    Q_OBJECT

public:
    explicit cFilterValidator(const QString &filter, QObject *parent = nullptr);

    // Acceptable when every character is in the set (the empty text too),
    // otherwise Invalid.  Any thread (the set is fixed at construction).
    State validate(QString &input, int &pos) const override;

    bool Accepts(QChar c) const;
    const QString &Filter() const { return mFilter; }

private:
    QString mFilter;
    std::bitset<65536> mAccepted; // by UTF-16 code unit
};
