/*
 * Expands a filter string once, in the constructor, into one bit per UTF-16 code unit, so that
 * checking a text is a table lookup per character.
 */
#include "widgets/filtervalidator.h"

cFilterValidator::cFilterValidator(const QString &filter, QObject *parent)
    : QValidator(parent), mFilter(filter)
{
    const int n = filter.size();
    for (int i = 0; i < n; ++i) {
        QChar c = filter.at(i);
        if (c == QLatin1Char('\\') && i + 1 < n) {
            c = filter.at(++i);
        } else if (c == QLatin1Char('-') && i > 0 && i + 1 < n) {
            // A range whose start was taken in the previous round: add the rest.
            const ushort from = filter.at(i - 1).unicode();
            QChar to = filter.at(i + 1);
            int skip = 1;
            if (to == QLatin1Char('\\') && i + 2 < n) {
                to = filter.at(i + 2);
                skip = 2;
            }
            // The wider uint lets the loop end even at 0xFFFF, where a ushort would wrap to 0. A
            // range whose end lies below its start adds nothing beyond that start.
            for (uint u = from; u <= to.unicode(); ++u)
                mAccepted.set(u);
            // Steps over the end character, which the loop has just added.
            i += skip;
            continue;
        }
        mAccepted.set(c.unicode());
    }
}

bool cFilterValidator::Accepts(QChar c) const
{
    return mAccepted.test(c.unicode());
}

QValidator::State cFilterValidator::validate(QString &input, int &) const
{
    for (const QChar c : input) {
        if (!Accepts(c))
            return Invalid;
    }
    return Acceptable;
}
