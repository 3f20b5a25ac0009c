-- Run by ardour7-lua (Ardour's headless Lua session tool) from tools/host_ardour.sh, which puts
-- these settings in front of this file:
--   MODE    "make": new session, the plug-in, its preset loaded, export, save;
--           "bare": new session with the plug-in as it comes, save (the caller then puts the
--                   plug-in's state into the saved session);
--           "reload": open the saved session, export, save.
--   FORMAT "LV2" or "VST3", PLUGIN (URI or class id), PRESET (the preset's label),
--   DIR, NAME (session), RATE, BPM, SAMPLES (export length), OUT (export folder),
--   EXPORT_PRESET (id of the 32-bit float WAV export preset), WAIT (seconds for the prints),
--   AUTOMATE (true: the master level automated down before the export).
-- The plug-in plays on a MIDI track of a session on Ardour's dummy backend; the master bus is
-- exported from the session start, where the transport starts the instrument.

local function fail (text)
  print ("host_ardour: " .. text)
  os.exit (1)
end

if not AudioEngine:set_backend ("None (Dummy)", "", "") then fail ("no dummy backend") end
if AudioEngine:start (false) ~= 0 then fail ("the dummy backend does not start") end

local track
if MODE == "reload" then
  if not load_session (DIR, NAME) then fail ("cannot open the saved session") end
  track = Session:route_by_name ("jrv"):to_track ()
else
  if not create_session (DIR, NAME, RATE) then fail ("cannot create a session") end

  local tm = Temporal.TempoMap.fetch_writable ()
  tm:set_tempo (Temporal.Tempo (BPM, BPM, 4), Temporal.timepos_t (0))
  Temporal.TempoMap.update (tm)

  local midi = ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
  local stereo = ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2)
  -- Not strict I/O: with it Ardour gives an instrument that also has audio inputs no outputs.
  local tl = Session:new_midi_track (midi, stereo, false, ARDOUR.PluginInfo (), nil, nil, 1, "jrv",
                                     ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  track = tl:front ()
  local ptype = FORMAT == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
  local proc = ARDOUR.LuaAPI.new_plugin (Session, PLUGIN, ptype, "")
  if proc:isnil () then fail (FORMAT .. " plug-in not found") end
  if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then fail ("cannot add the " .. FORMAT .. " plug-in") end
  -- The stereo panner would scale a centred pair; the comparison wants the plug-in's samples.
  track:panner_shell ():set_bypassed (true)

  if MODE == "bare" then
    Session:save_state ("", false, false, false, false, false)
    print ("host_ardour: saved a session with the " .. FORMAT .. " plug-in")
    return
  end

  local plugin = proc:to_insert ():plugin (0)
  local preset = plugin:preset_by_label (PRESET)
  if not preset then fail ("Ardour does not list the preset '" .. PRESET .. "'") end
  if not plugin:load_preset (preset) then fail ("the " .. FORMAT .. " plug-in did not take the preset") end
end

-- What Ardour offers a user of this plug-in: its controls, and which it can automate.
local insert = track:nth_plugin (0):to_insert ()
local plugin = insert:plugin (0)
local automatable, switches, stepped = 0, 0, 0
local function count (kind, id)
  local ac = insert:to_automatable ():automation_control (Evoral.Parameter (kind, 0, id), false)
  -- Ardour hides the LV2 free-wheeling and enable ports from the user.
  if ac:isnil () or ac:name () == "hidden" then return end
  automatable = automatable + 1
  if ac:desc ().toggled then switches = switches + 1 end
  if ac:desc ().enumeration or ac:desc ().integer_step then stepped = stepped + 1 end
end
local inputs = 0
for i = 0, plugin:parameter_count () - 1 do
  if plugin:parameter_is_control (i) and plugin:parameter_is_input (i) then
    inputs = inputs + 1
    count (ARDOUR.AutomationType.PluginAutomation, i)
  end
end
-- LV2 parameters that are not ports are properties, keyed by their mapped URI.
local PluginPropertyAutomation = ARDOUR.AutomationType.PluginAutomation + 1
for urid = 1, 4096 do count (PluginPropertyAutomation, urid) end
print (string.format ("host_ardour: %s: %d ports, %d input control ports, %d controls to automate (%d switches, %d stepped)",
                      FORMAT, plugin:parameter_count (), inputs, automatable, switches, stepped))

-- AUTOMATE: the master level automated to the middle of its control's range over the whole
-- export (−27 dB for the LV2's property, in dB; −12 dB for the VST3's normalised parameter),
-- through the control Ardour made for it.
if AUTOMATE then
  local master
  for _, kind in ipairs ({ ARDOUR.AutomationType.PluginAutomation, PluginPropertyAutomation }) do
    for id = 0, 4096 do
      local ac = insert:to_automatable ():automation_control (Evoral.Parameter (kind, 0, id), false)
      if not ac:isnil () and ac:desc ().label == "Master level" then master = ac end
    end
  end
  if not master then fail ("no automatable master level") end
  local list = master:alist ()
  local middle = 0.5 * (master:desc ().lower + master:desc ().upper)
  list:add (Temporal.timepos_t (0), middle, false, false)
  list:add (Temporal.timepos_t (SAMPLES), middle, false, false)
  master:set_automation_state (ARDOUR.AutoState.Play)
end

-- The prints run on the plug-in's own threads while the transport stands.
ARDOUR.LuaAPI.usleep (math.floor (WAIT * 1000000))

local export = Session:simple_export ()
export:set_folder (OUT)
export:set_name (FORMAT)
export:set_range (0, SAMPLES)
if not export:set_preset (EXPORT_PRESET) then fail ("no float WAV export preset") end
if not export:run_export () then fail ("the export failed") end

-- The plug-in shows the transport's stop on its play switch at its next service tick; saved
-- before that, the session would reopen with the instrument playing.
ARDOUR.LuaAPI.usleep (500000)

Session:save_state ("", false, false, false, false, false)
print ("host_ardour: exported " .. FORMAT)
