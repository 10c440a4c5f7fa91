// Shows the core's operator messages as modal boxes on the GUI thread. With
// HYGROLOG_AUTO_ANSWER=ok|yes|no set (tests, unattended runs) no box is shown: the text
// goes to stderr as "hygrolog message: <text>" and the given answer is returned.
#pragma once

class QWidget;

namespace hygro::ui {

void InstallMessageService();

// From now on OK-only messages are kept instead of shown (questions still ask), so no
// message holds up what comes before ShowHeldMessages. Auto-answered messages are not
// kept: they wait for nobody.
void HoldMessages();
// Ends the hold and shows the kept messages in order: each in a box of its own over
// `over` that leaves the station running, or, without a window, one modal box after
// another. GUI thread only.
void ShowHeldMessages(QWidget* over);

} // namespace hygro::ui
