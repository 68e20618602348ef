/*
 * Builds a catalogue database of invented classical-music records, and the settings text that goes
 * with it. CountsFor splits the wanted total into a count for each table, and WriteOldCatalogue
 * then fills the tables one after another inside a single transaction. Rows refer to each other
 * without being read back: ComposerName, ArtistName, LabelName, WorkOf and RecordingOf compute a
 * key from an index, so a later table gets the same key by passing the same index and the same
 * count. One Random is shared by all the fills, so adding, removing or moving a draw changes the
 * values of everything written after it.
 */
#include "Catalogue.h"

#include <array>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/dao/Dao.h"
#include "platform/dao/Schema.h"

namespace catalogue {

namespace dao = platform::dao;

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  // Every seed will do, 0 included, because Next adds its constant before mixing.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    // The sum is meant to wrap round at 64 bits, which is well defined for unsigned numbers. As
    // the constant is odd, the state takes every 64-bit value once before it repeats.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. For n = 0 it returns 0 without dividing and without using up a draw.
  std::uint64_t Below(std::uint64_t n) { return n ? Next() % n : 0; }
  // Both ends are included: Between(0, 59) asks for Below(60). hi must not be less than lo, or the
  // difference turns into a huge unsigned number.
  int Between(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<std::uint64_t>(hi - lo + 1))); }
  // Below(100) gives 0 to 99, so 0 percent is never true and 100 percent always is.
  bool Chance(int percent) { return Below(100) < static_cast<std::uint64_t>(percent); }
  template <typename T, std::size_t N>
  const T& Pick(const std::array<T, N>& a) {
    return a[Below(N)];
  }

 private:
  std::uint64_t state_;
};

// Position in these lists is part of the generated keys. Reordering a list or changing its length
// gives different names for the same index, and so a different catalogue for the same seed.
const std::array<const char*, 48> kComposerSurnames = {
    "Bach",        "Handel",      "Haydn",        "Mozart",       "Beethoven",        "Schubert", "Schumann",
    "Mendelssohn", "Chopin",      "Liszt",        "Brahms",       "Wagner",           "Verdi",    "Bruckner",
    "Dvorak",      "Tchaikovsky", "Grieg",        "Mahler",       "Debussy",          "Ravel",    "Sibelius",
    "Elgar",       "Strauss",     "Rachmaninoff", "Vivaldi",      "Telemann",         "Purcell",  "Monteverdi",
    "Scarlatti",   "Corelli",     "Rameau",       "Couperin",     "Berlioz",          "Bizet",    "Faure",
    "Franck",      "Saint-Saens", "Mussorgsky",   "Borodin",      "Rimsky-Korsakov",  "Smetana",  "Janacek",
    "Bartok",      "Stravinsky",  "Prokofiev",    "Shostakovich", "Vaughan Williams", "Holst"};
const std::array<const char*, 24> kGivenNames = {"Johann",   "Wolfgang", "Ludwig",  "Franz",   "Robert", "Felix",
                                                 "Frederic", "Johannes", "Antonin", "Pyotr",   "Edvard", "Gustav",
                                                 "Claude",   "Maurice",  "Jean",    "Richard", "Sergei", "Antonio",
                                                 "Georg",    "Henry",    "Carl",    "Anton",   "Igor",   "Dmitri"};
const std::array<const char*, 32> kArtistSurnames = {
    "Karajan",  "Bernstein",       "Solti",       "Abbado",    "Haitink", "Rattle",       "Gardiner", "Pinnock",
    "Hogwood",  "Brendel",         "Argerich",    "Pollini",   "Perahia", "Schiff",       "Uchida",   "Gould",
    "Oistrakh", "Heifetz",         "Perlman",     "Mutter",    "Kremer",  "Rostropovich", "du Pre",   "Casals",
    "Callas",   "Fischer-Dieskau", "Schwarzkopf", "Pavarotti", "Domingo", "Norman",       "Terfel",   "Bartoli"};
const std::array<const char*, 16> kCities = {"Vienna", "Leipzig", "Salzburg", "Prague",        "Paris",    "London",
                                             "Berlin", "Hamburg", "Moscow",   "Bergen",        "Budapest", "Warsaw",
                                             "Boston", "Milan",   "Venice",   "St. Petersburg"};
const std::array<const char*, 12> kCountries = {"Austria", "Germany", "Czech Republic", "France", "England", "Russia",
                                                "Norway",  "Hungary", "Poland",         "USA",    "Italy",   "Finland"};
// Keep this in step with kCountries: FillPerson uses one number for both lists, so entry n here
// has to be the adjective for country n.
const std::array<const char*, 12> kNationalities = {"Austrian", "German",   "Czech",     "French",
                                                    "English",  "Russian",  "Norwegian", "Hungarian",
                                                    "Polish",   "American", "Italian",   "Finnish"};
const std::array<const char*, 24> kInstruments = {
    "Violin", "Viola",   "Cello",         "Double Bass", "Flute",   "Oboe",     "Clarinet", "Bassoon",
    "Horn",   "Trumpet", "Trombone",      "Tuba",        "Timpani", "Harp",     "Piano",    "Harpsichord",
    "Organ",  "Soprano", "Mezzo-soprano", "Alto",        "Tenor",   "Baritone", "Bass",     "Conductor"};
const std::array<const char*, 8> kRoles = {"Soloist",   "Principal", "Section", "Continuo",
                                           "Obbligato", "Leader",    "Chorus",  "Director"};
const std::array<const char*, 16> kLabels = {"DG",    "Philips",        "Decca",   "EMI",     "Sony",   "RCA",
                                             "Erato", "Hyperion",       "Chandos", "Naxos",   "Archiv", "Teldec",
                                             "BIS",   "Harmonia Mundi", "Virgin",  "Nonesuch"};
const std::array<const char*, 6> kMedia = {"CD", "LP", "Cassette", "DAT", "MiniDisc", "SACD"};
const std::array<const char*, 16> kGenres = {"Symphony", "Concerto", "Sonata",  "String Quartet", "Opera",  "Mass",
                                             "Cantata",  "Oratorio", "Suite",   "Overture",       "Lieder", "Etude",
                                             "Nocturne", "Serenade", "Requiem", "Tone Poem"};
const std::array<const char*, 12> kKeys = {"C major", "C minor", "D major", "D minor", "E-flat major", "E minor",
                                           "F major", "F minor", "G major", "G minor", "A major",      "B-flat major"};
const std::array<const char*, 8> kTempi = {"Allegro", "Adagio",           "Andante",  "Presto",
                                           "Largo",   "Scherzo: Allegro", "Menuetto", "Rondo: Allegro"};
const std::array<const char*, 8> kVenues = {"Musikverein",   "Jesus-Christus-Kirche", "Abbey Road Studio 1",
                                            "Kingsway Hall", "Salle Wagram",          "Rudolfinum",
                                            "Symphony Hall", "Snape Maltings"};

// Reads i as a number with mixed digits: the surname changes fastest, then the given name, then a
// round number. With 48 surnames and 24 given names, 0 is "Bach, Johann", 48 is "Bach, Wolfgang"
// and 1152 is "Bach, Johann 2". No two indexes share a name, which lets the name serve as a key.
std::string ComposerName(std::uint64_t i) {
  std::string name = std::string(kComposerSurnames[i % kComposerSurnames.size()]) + ", " +
                     kGivenNames[(i / kComposerSurnames.size()) % kGivenNames.size()];
  std::uint64_t round = i / (kComposerSurnames.size() * kGivenNames.size());
  if (round) name += " " + std::to_string(round + 1);
  return name;
}
// Same scheme as ComposerName with 32 surnames, so the names run out after 768 and index 768 is
// "Karajan, Johann 2".
std::string ArtistName(std::uint64_t i) {
  std::string name = std::string(kArtistSurnames[i % kArtistSurnames.size()]) + ", " +
                     kGivenNames[(i / kArtistSurnames.size()) % kGivenNames.size()];
  std::uint64_t round = i / (kArtistSurnames.size() * kGivenNames.size());
  if (round) name += " " + std::to_string(round + 1);
  return name;
}
// The first 16 labels have plain names; index 16 starts the next round as "DG 2".
std::string LabelName(std::uint64_t i) {
  std::string name = kLabels[i % kLabels.size()];
  if (i >= kLabels.size()) name += " " + std::to_string(i / kLabels.size() + 1);
  return name;
}
std::string GenreName(std::uint64_t i) { return kGenres[i % kGenres.size()]; }

// Composer and title together identify a work in the tables that refer to it; the genre is carried
// along for the Type column.
struct WorkKey {
  std::string composer, title, genre;
};
// Goes through the composers first, then the genres, then the number in the title. With 3
// composers, work 0 is the first composer's "Symphony No. 1", work 3 is his "Concerto No. 1" and
// work 48 his "Symphony No. 2". composers must not be 0, and every caller has to pass the same
// value or the keys no longer match the Works table.
WorkKey WorkOf(std::uint64_t j, std::uint64_t composers) {
  std::uint64_t genre = (j / composers) % kGenres.size();
  std::uint64_t number = j / (composers * kGenres.size()) + 1;
  return {ComposerName(j % composers), GenreName(genre) + " No. " + std::to_string(number), GenreName(genre)};
}
struct RecordingKey {
  std::string label, id;
};
// The label changes with every r, and r / labels is a serial number within the label, printed as
// thousands, last three digits and millions. With 2 labels, r = 2469 is serial 1234 of "Philips"
// and gives "001 234-0". The ids of a label stay distinct up to serial 9,999,999; after that the
// millions digit starts again.
RecordingKey RecordingOf(std::uint64_t r, std::uint64_t labels) {
  char id[24];
  std::snprintf(id, sizeof id, "%03llu %03llu-%d", static_cast<unsigned long long>((r / labels) / 1000 % 1000),
                static_cast<unsigned long long>((r / labels) % 1000), static_cast<int>((r / labels) / 1000000 % 10));
  return {LabelName(r % labels), id};
}

// Minutes and seconds as text, with the seconds padded to two digits: 7 minutes 5 seconds is
// "7:05".
std::string Duration(Random& rnd, int minMinutes, int maxMinutes) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d", rnd.Between(minMinutes, maxMinutes), rnd.Between(0, 59));
  return buf;
}

// The number of records of each table, from the total.
struct Counts {
  std::uint64_t composers, composerNotes, artists, artistNotes, instruments, labels, media, genres, templates;
  std::uint64_t works, movements, workScore, workNotes;
  std::uint64_t recordings, selections, mvtTimes, recArtists, recArtistSelections, recNotes;
};

// The fixed lists and the version record take 95 records, and the rest is shared out by fractions
// that add up to 1. For the default 2000 that leaves 1905, which gives for example 19 composers
// and 114 works.
Counts CountsFor(std::uint64_t total) {
  Counts c{};
  c.instruments = kInstruments.size();
  c.media = kMedia.size();
  c.genres = kGenres.size();
  c.templates = kGenres.size() * 3;
  std::uint64_t fixed = 1 + c.instruments + c.media + c.genres + c.templates;
  // A total below the fixed 95 must not wrap round to a huge unsigned number; it leaves 0 to share
  // out.
  std::uint64_t rest = total > fixed ? total - fixed : 0;
  auto part = [&](double f, std::uint64_t min) {
    // The minimum keeps every count above 0, which matters because several counts are later used
    // as divisors. For a small total the minimums win, and more records are written than were
    // asked for.
    return std::max<std::uint64_t>(min, static_cast<std::uint64_t>(rest * f));
  };
  c.composers = part(0.010, 3);
  c.composerNotes = part(0.004, 1);
  c.artists = part(0.030, 3);
  c.artistNotes = part(0.010, 1);
  c.labels = part(0.002, 2);
  c.works = part(0.060, 3);
  c.movements = part(0.200, 4);
  c.workScore = part(0.100, 3);
  c.workNotes = part(0.010, 1);
  c.recordings = part(0.060, 2);
  c.selections = part(0.120, 3);
  c.mvtTimes = part(0.250, 4);
  c.recArtists = part(0.100, 3);
  c.recArtistSelections = part(0.034, 2);
  c.recNotes = part(0.010, 1);
  std::uint64_t sum = c.composers + c.composerNotes + c.artists + c.artistNotes + c.labels + c.works + c.movements +
                      c.workScore + c.workNotes + c.recordings + c.selections + c.mvtTimes + c.recArtists +
                      c.recArtistSelections + c.recNotes;
  // Each share is rounded down, so a few records are missing: for 2000 the shares make 1900 of
  // 1905, and the 5 left go here to meet the total exactly. When the minimums have pushed the sum
  // above rest, nothing is taken away.
  if (rest > sum) c.mvtTimes += rest - sum;  // what rounding left over
  return c;
}

// Writes n records of a table, one AddNew/Update each.
void Fill(dao::Database& db, const char* table, std::uint64_t n, std::uint64_t& written,
          const std::function<void(dao::Recordset&, std::uint64_t)>& fill) {
  dao::Recordset rs = db.OpenTable(table);
  for (std::uint64_t i = 0; i < n; ++i) {
    // The callback sets its fields between AddNew and Update, since it is Update that stores the
    // new record. It gets the row index from 0, from which the keys are computed.
    rs.AddNew();
    fill(rs, i);
    rs.Update();
  }
  written += n;
  rs.Close();
}

// Gives v in the stated percentage of cases and a null Variant otherwise. The caller draws v
// before this function makes its own draw, so a value that is thrown away still uses up its random
// number.
dao::Variant Maybe(Random& rnd, int percent, dao::Variant v) { return rnd.Chance(percent) ? v : dao::Variant(); }

void FillPerson(dao::Recordset& rs, Random& rnd, const char* key, const std::string& name, bool composer) {
  rs.Fields(key) = name;
  // Cuts at the comma, which every generated name has: "Bach, Johann 2" becomes "Bach".
  rs.Fields("ShortName") = name.substr(0, name.find(','));
  // This one draw sets city, country and nationality together, so the last two always agree. City
  // 13 wraps to entry 1 of both 12-entry lists: Germany and German.
  int city = rnd.Between(0, static_cast<int>(kCities.size()) - 1);
  rs.Fields("BornCity") = Maybe(rnd, 80, kCities[static_cast<std::size_t>(city)]);
  rs.Fields("BornState") = dao::Variant();
  rs.Fields("BornCountry") = Maybe(rnd, 85, kCountries[static_cast<std::size_t>(city) % kCountries.size()]);
  int born = composer ? rnd.Between(1567, 1906) : rnd.Between(1876, 1985);
  rs.Fields("BornMo") = rnd.Between(1, 12);
  // Stopping at 28 makes the day valid in every month, February included.
  rs.Fields("BornDay") = rnd.Between(1, 28);
  rs.Fields("BornYr") = born;
  // Composers always get a date of death, artists in 40 percent of cases; for the others the three
  // fields are not set at all.
  if (composer || rnd.Chance(40)) {
    rs.Fields("DiedMo") = rnd.Between(1, 12);
    rs.Fields("DiedDay") = rnd.Between(1, 28);
    rs.Fields("DiedYr") = born + rnd.Between(30, 90);
  }
  rs.Fields("Nationality") = kNationalities[static_cast<std::size_t>(city) % kNationalities.size()];
}

}  // namespace

std::string OldSettingsText(std::uint64_t seed) {
  // Changing the seed gives the settings a random sequence of their own, apart from the one
  // WriteOldCatalogue starts from the plain seed. The text can therefore be made alone, without
  // writing a catalogue.
  Random rnd(seed ^ 0x5E77);
  std::string t = "[Options]\r\n";
  t += std::string("SaveViewsOnExit=") + (rnd.Chance(50) ? "True" : "False") + "\r\n";
  t += std::string("AssignArtistTip=") + (rnd.Chance(50) ? "True" : "False") + "\r\n";
  t += "AutoCompact=" + std::to_string(rnd.Between(0, 3)) + "\r\n";
  // A multiple of 50000, from 50000 to 1000000.
  t += "CompactCycle=" + std::to_string(rnd.Between(1, 20) * 50000) + "\r\n";
  t += "\r\n[Views]\r\n";
  t += "View1=Composer\\Work\r\n";
  t += "View2=Genre\\Composer-Work\r\n";
  t += "View3=Artist\\Recording-Composer-Work\r\n";
  t += std::string("View4=") + (rnd.Chance(50) ? "Instrument\\Composer-Work" : "Instrument\\Artist-Recording") + "\r\n";
  t += "View5=Label\\Recording-Artist-Composer-Work\r\n";
  return t;
}

OldCatalogueSummary WriteOldCatalogue(const std::filesystem::path& dir, const OldCatalogueOptions& options) {
  // Parsed before the database is created, so a schema that fails to parse leaves no file behind.
  const dao::Schema schema = dao::ParseSchema(OldSchemaText());
  const Counts c = CountsFor(options.records);
  Random rnd(options.seed);
  OldCatalogueSummary summary;

  dao::DBEngine engine;
  dao::Database db = engine.CreateHostDatabase(dir / "melodora.mdo");
  dao::BuildDatabase(engine, db, schema);  // the tables and the version record
  // BuildDatabase has already written the version record. CountsFor sets one record aside for it,
  // so both places have to change together.
  summary.records = 1;

  // All the fills belong to one transaction. If one of them throws, the commit at the end is never
  // reached.
  engine.BeginTrans();
  // A reference, so each Fill adds its rows straight to the summary that is returned.
  std::uint64_t& w = summary.records;
  Fill(db, "Composers", c.composers, w,
       [&](dao::Recordset& rs, std::uint64_t i) { FillPerson(rs, rnd, "ComposerName", ComposerName(i), true); });
  // Goes round the composers and raises the number in the title after each full round, so composer
  // and title stay distinct together. With 3 composers, row 4 is "Biography 2" of the second one.
  Fill(db, "ComposerNotes", c.composerNotes, w, [&](dao::Recordset& rs, std::uint64_t i) {
    rs.Fields("Composer") = ComposerName(i % c.composers);
    rs.Fields("Title") = "Biography " + std::to_string(i / c.composers + 1);
    // One note in ten is an empty string, which is not the same as the null that Maybe gives.
    rs.Fields("Notes") = rnd.Chance(10) ? std::string() : "Studied in " + std::string(rnd.Pick(kCities)) + ".";
  });
  Fill(db, "Artists", c.artists, w,
       [&](dao::Recordset& rs, std::uint64_t i) { FillPerson(rs, rnd, "ArtistName", ArtistName(i), false); });
  Fill(db, "ArtistNotes", c.artistNotes, w, [&](dao::Recordset& rs, std::uint64_t i) {
    rs.Fields("ArtistName") = ArtistName(i % c.artists);
    rs.Fields("Title") = "Career " + std::to_string(i / c.artists + 1);
    rs.Fields("Notes") = "Debut in " + std::string(rnd.Pick(kCities)) + ".";
  });
  // The list is indexed directly, without a remainder, because CountsFor sets this count to the
  // size of the list. The media and genre fills below rely on the same.
  Fill(db, "Instruments", c.instruments, w,
       [&](dao::Recordset& rs, std::uint64_t i) { rs.Fields("Name") = kInstruments[i]; });
  Fill(db, "Labels", c.labels, w, [&](dao::Recordset& rs, std::uint64_t i) {
    rs.Fields("LabelName") = LabelName(i);
    rs.Fields("RecordCo") = Maybe(rnd, 70, std::string(kLabels[i % kLabels.size()]) + " Records");
  });
  Fill(db, "RecordingMedia", c.media, w, [&](dao::Recordset& rs, std::uint64_t i) { rs.Fields("Media") = kMedia[i]; });
  Fill(db, "WorkTypes", c.genres, w, [&](dao::Recordset& rs, std::uint64_t i) { rs.Fields("Type") = kGenres[i]; });
  // Three rows for each genre, with roles 0 to 2. The step of 5 gives the three different
  // instruments, and i / 3 shifts the choice from genre to genre: rows 3 to 5 are Concerto with
  // Organ, Baritone and Cello.
  Fill(db, "WorkScoreTemplates", c.templates, w, [&](dao::Recordset& rs, std::uint64_t i) {
    rs.Fields("Type") = GenreName(i / 3);
    rs.Fields("Instrument") = kInstruments[(i * 5 + i / 3) % kInstruments.size()];
    rs.Fields("Role") = kRoles[i % 3];
  });
  Fill(db, "Works", c.works, w, [&](dao::Recordset& rs, std::uint64_t j) {
    WorkKey k = WorkOf(j, c.composers);
    rs.Fields("Composer") = k.composer;
    rs.Fields("Title") = k.title;
    rs.Fields("Sub-Title") = Maybe(rnd, 20, "\"" + std::string(rnd.Pick(kCities)) + "\"");
    rs.Fields("Identifier") = Maybe(rnd, 70, "Op. " + std::to_string(rnd.Between(1, 130)));
    rs.Fields("Type") = Maybe(rnd, 95, k.genre);
    rs.Fields("Key") = Maybe(rnd, 75, rnd.Pick(kKeys));
    // Drawn once and kept, because the end and publication years are offsets from it: the end is
    // never before the start, and publication is at least a year after it.
    int start = rnd.Between(1600, 1950);
    rs.Fields("ComposeStart") = start;
    rs.Fields("ComposeEnd") = Maybe(rnd, 60, start + rnd.Between(0, 4));
    rs.Fields("PublishedYear") = Maybe(rnd, 50, start + rnd.Between(1, 10));
  });
  const std::uint64_t movementsPerWork = 4;
  Fill(db, "Movements", c.movements, w, [&](dao::Recordset& rs, std::uint64_t i) {
    // Four rows in a row belong to one work; once every work has four, the next round adds four
    // more. With 3 works, row 13 is back at the first work, and its Sequence is 2 + 4 = 6, so no
    // number repeats within a work.
    WorkKey k = WorkOf((i / movementsPerWork) % c.works, c.composers);
    rs.Fields("Composer") = k.composer;
    rs.Fields("WorkTitle") = k.title;
    rs.Fields("Sequence") = static_cast<int>(i % movementsPerWork + 1 + (i / movementsPerWork / c.works) * 4);
    rs.Fields("Level") = 1;
    rs.Fields("Designator") = std::string(1 + i % movementsPerWork, 'I');
    rs.Fields("Title1") = rnd.Pick(kTempi);
    rs.Fields("Title2") = Maybe(rnd, 15, "ma non troppo");
  });
  // Each round over the works moves on to the next instrument, and the role changes only after all
  // 24 instruments. With 114 works and 190 rows, every work gets Violin and the first 76 also get
  // Viola.
  Fill(db, "WorkScore", c.workScore, w, [&](dao::Recordset& rs, std::uint64_t i) {
    WorkKey k = WorkOf(i % c.works, c.composers);
    rs.Fields("Composer") = k.composer;
    rs.Fields("WorkTitle") = k.title;
    rs.Fields("Instrument") = kInstruments[(i / c.works) % kInstruments.size()];
    rs.Fields("Role") = kRoles[(i / c.works / kInstruments.size()) % kRoles.size()];
  });
  Fill(db, "WorkNotes", c.workNotes, w, [&](dao::Recordset& rs, std::uint64_t i) {
    WorkKey k = WorkOf(i % c.works, c.composers);
    rs.Fields("Composer") = k.composer;
    rs.Fields("WorkTitle") = k.title;
    rs.Fields("Title") = "Programme note " + std::to_string(i / c.works + 1);
    rs.Fields("Notes") = "First performed in " + std::string(rnd.Pick(kCities)) + ".";
  });
  Fill(db, "Recordings", c.recordings, w, [&](dao::Recordset& rs, std::uint64_t r) {
    RecordingKey k = RecordingOf(r, c.labels);
    rs.Fields("Label") = k.label;
    rs.Fields("ID") = k.id;
    // The title comes from a work that exists, starting again from the first one when there are
    // more recordings than works.
    rs.Fields("Title") = WorkOf(r % c.works, c.composers).title;
    // Only the first three entries of kMedia are used: CD, LP and Cassette.
    rs.Fields("Media") = kMedia[rnd.Below(3)];
    rs.Fields("NumUnits") = rnd.Between(1, 3);
    rs.Fields("TotalTime") = Duration(rnd, 40, 79);
    rs.Fields("SPARS") = Maybe(rnd, 60, rnd.Chance(50) ? "DDD" : "ADD");
    rs.Fields("Mono?") = rnd.Chance(10);
    rs.Fields("Owned?") = rnd.Chance(80);
    rs.Fields("Reissue?") = rnd.Chance(30);
    // Drawn in whole cents, giving prices from 4.99 to 24.99.
    rs.Fields("Price") = static_cast<double>(rnd.Between(499, 2499)) / 100.0;
    rs.Fields("Year") = rnd.Between(1950, 1999);
    rs.Fields("RateSound") = Maybe(rnd, 60, rnd.Between(1, 5));
    rs.Fields("RatePerformance") = Maybe(rnd, 60, rnd.Between(1, 5));
  });
  const std::uint64_t selectionsPerRecording = 2;
  Fill(db, "RecordingSelections", c.selections, w, [&](dao::Recordset& rs, std::uint64_t i) {
    // Two neighbouring rows share a recording, and later rounds continue its numbering. With 2
    // recordings, row 5 is back at the first one with WorkSequence 2 + 2 = 4.
    std::uint64_t r = (i / selectionsPerRecording) % c.recordings;
    RecordingKey k = RecordingOf(r, c.labels);
    // Adding i gives the two neighbouring rows of a recording different works, as there are at
    // least 3 works.
    WorkKey work = WorkOf((r + i) % c.works, c.composers);
    rs.Fields("Label") = k.label;
    rs.Fields("ID") = k.id;
    rs.Fields("WorkSequence") = static_cast<int>(i % selectionsPerRecording + 1 +
                                                 (i / selectionsPerRecording / c.recordings) * selectionsPerRecording);
    rs.Fields("Composer") = work.composer;
    rs.Fields("Title") = work.title;
    rs.Fields("Time") = Duration(rnd, 8, 45);
    rs.Fields("Venue") = Maybe(rnd, 50, rnd.Pick(kVenues));
    rs.Fields("Location") = Maybe(rnd, 50, rnd.Pick(kCities));
    rs.Fields("YearRecorded") = Maybe(rnd, 70, rnd.Between(1950, 1999));
  });
  Fill(db, "RecordingMvtTimes", c.mvtTimes, w, [&](dao::Recordset& rs, std::uint64_t i) {
    // Recording r, selection 1 or 2, movements 1 to 4: eight a recording, then the next round of selections.
    std::uint64_t r = (i / 8) % c.recordings;
    // Numbers selections the way RecordingSelections does, so that WorkSequence means the same in
    // both tables. With 2 recordings, row 21 is the first recording in round 1: WorkSequence 2 + 2
    // = 4, movement 2.
    std::uint64_t round = i / 8 / c.recordings;
    RecordingKey k = RecordingOf(r, c.labels);
    rs.Fields("Label") = k.label;
    rs.Fields("ID") = k.id;
    rs.Fields("WorkSequence") = static_cast<int>((i % 8) / 4 + 1 + round * 2);
    rs.Fields("RecMvtSeq") = static_cast<int>(i % 4 + 1);
    rs.Fields("MvtSequence") = static_cast<int>(i % 4 + 1);
    rs.Fields("Indent") = 0;
    rs.Fields("Time") = Duration(rnd, 2, 19);
  });
  Fill(db, "RecordingArtists", c.recArtists, w, [&](dao::Recordset& rs, std::uint64_t i) {
    RecordingKey k = RecordingOf(i % c.recordings, c.labels);
    rs.Fields("Label") = k.label;
    rs.Fields("ID") = k.id;
    // Any index below c.artists names a row of Artists. The draw is free, so an artist can appear
    // twice on one recording; Seq still tells the rows apart.
    rs.Fields("ArtistName") = ArtistName(rnd.Below(c.artists));
    rs.Fields("Instrument") = Maybe(rnd, 90, rnd.Pick(kInstruments));
    rs.Fields("Role") = Maybe(rnd, 70, rnd.Pick(kRoles));
    rs.Fields("Seq") = static_cast<int>(i / c.recordings + 1);
  });
  Fill(db, "RecordingArtistSelections", c.recArtistSelections, w, [&](dao::Recordset& rs, std::uint64_t i) {
    std::uint64_t r = i % c.recordings;
    RecordingKey k = RecordingOf(r, c.labels);
    WorkKey work = WorkOf(r % c.works, c.composers);
    rs.Fields("Label") = k.label;
    rs.Fields("ID") = k.id;
    rs.Fields("ArtistName") = ArtistName(rnd.Below(c.artists));
    rs.Fields("Instrument") = Maybe(rnd, 90, rnd.Pick(kInstruments));
    rs.Fields("WorkSequence") = 1;
    rs.Fields("Composer") = work.composer;
    // Rises by one with each round over the recordings. With 64 rows for 114 recordings there is
    // no second round, so the first 64 get one row each, with Seq 1.
    rs.Fields("Seq") = static_cast<int>(i / c.recordings + 1);
    rs.Fields("Title") = work.title;
  });
  Fill(db, "RecordingNotes", c.recNotes, w, [&](dao::Recordset& rs, std::uint64_t i) {
    RecordingKey k = RecordingOf(i % c.recordings, c.labels);
    rs.Fields("Label") = k.label;
    rs.Fields("ID") = k.id;
    rs.Fields("Title") = "Liner notes " + std::to_string(i / c.recordings + 1);
    rs.Fields("Notes") = "Recorded in " + std::string(rnd.Pick(kVenues)) + ".";
  });
  engine.CommitTrans();
  db.Close();

  // Written only after the database is committed and closed, so a failure here still leaves a
  // complete melodora.mdo.
  if (options.writeIni) {
    // Binary mode keeps the line ends that OldSettingsText has already put in. An existing
    // settings file is replaced.
    std::ofstream ini(dir / "melodora.ini", std::ios::binary | std::ios::trunc);
    ini << OldSettingsText(options.seed);
    // Flushing pushes the buffered text out now, so a file that could not be opened and a failed
    // write both show up here; the destructor would swallow the error.
    if (!ini.flush()) throw std::runtime_error("cannot write " + (dir / "melodora.ini").string());
  }
  return summary;
}

}  // namespace catalogue
