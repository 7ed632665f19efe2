// Workers evaluate one diagram while the main thread edits it as a drag does (insert, move,
// delete, restore, reload). Built with ThreadSanitizer by scripts/tsan-curve-diagrams: any race
// between the edits and the evaluations is reported and fails the run.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "plugins/autodesk/max/kavrilon/private/curvediagrams/curvediagramhelpers.h"

namespace Tavrin::Plugins::Autodesk::Max::Kavrilon {
// No window helpers in this program: the race is between knots and evaluation.
CurveDiagramsWindowProcHelper::~CurveDiagramsWindowProcHelper() = default;
void CurveDiagramsWindowProcHelper::OnLeftButtonDown(HWND, WPARAM, LPARAM) {}
void CurveDiagramsWindowProcHelper::OnLeftButtonUp(HWND, WPARAM, LPARAM) {}
void CurveDiagramsWindowProcHelper::OnRightButtonDown(HWND, WPARAM, LPARAM) {}
DiagramPoint CurveDiagramsWindowProcHelper::GetMousePoint(HWND, WPARAM, LPARAM) { return {}; }
std::unique_ptr<CurveDiagramsWindowProcHelper> CreateDiagramHelper(DiagramKind) { return nullptr; }
}  // namespace Tavrin::Plugins::Autodesk::Max::Kavrilon

int main()
{
    using Tavrin::Plugins::Autodesk::Max::Kavrilon::MaxCurveDiagramData;
    MaxCurveDiagramData diagram(0, 1038, 0, 1);
    std::atomic<bool> stop{false};
    std::atomic<long> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            while (!stop)
                for (int i = 0; i <= 64; ++i)
                    if (!std::isfinite(diagram.Evaluate(i / 64.0f)))
                        ++bad;
        });
    for (int round = 0; round < 2000; ++round) {
        const float x = 0.05f + 0.9f * static_cast<float>(round % 97) / 97.0f;
        diagram.BackupKnots();
        diagram.SelectOrInsertKnot(x, 0.5f, true, true, true);
        for (int step = 0; step < 4; ++step)
            diagram.MoveSelectedKnot(x + 0.01f * step, 1.0f + step, true, true);
        if (round % 3 == 0)
            diagram.RestoreKnots();
        else
            diagram.DeleteSelectedKnot();
        if (round % 50 == 0)
            diagram.Reset(round % 100 == 0);
    }
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    std::printf("evaluations while editing: %s\n", bad == 0 ? "clean" : "non-finite values");
    return bad == 0 ? 0 : 1;
}
