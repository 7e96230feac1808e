#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace nemba::bench {

// The main of a bench that needs an event loop but draws nothing.
inline int runCoreBenchmarks(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace nemba::bench
