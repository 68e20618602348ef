// The table conversion: the old catalogue carried into the new database in 19 steps inside one transaction of the
// engine, with the current table and record on frmDBProgress, and Cancel acted on once per record.
#pragma once

namespace common {
struct Setup;
}

namespace dbconvert {

// The number of steps, which is also the denominator of the progress bar.
inline constexpr int kConversionSteps = 19;

// Yes when all 19 steps and the version record were written and committed; no after a cancel or an error, and
// then neither database holds anything of the run. Both databases must be open (ConvertDatabase).
bool ConvertTables(common::Setup& setup);

}  // namespace dbconvert
