#ifndef QMLTYPES_H
#define QMLTYPES_H

// Registers the back end's types in the QML module "harbour.sorvane" 1.0, in their fixed order.
// The app, the interface tests and the benchmarks all call this one function.
void registerSorvaneQmlTypes();

#endif // QMLTYPES_H
