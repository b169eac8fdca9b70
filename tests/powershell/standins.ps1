# Stand-ins for the Windows-only types that the launcher's progress script
# and shortcut command use, so that PowerShell on Linux runs both unchanged.
# Dot-sourced first: PowerShell finds a function before a cmdlet of the same
# name, so Add-Type and New-Object are replaced without touching the text.
#
# The stand-ins behave as the real types do where a fault would show: a
# property they do not have cannot be set, values are converted to the
# property's type (an enumeration name must be one of its names), a progress
# bar refuses a value outside its range, a form shows once.
#
#   TAVRINE_PS_LOG    a file that gets one JSON line per event (what was
#                     created and set, the window's states, its end)
#   TAVRINE_PS_STEPS  a folder: the form's timers tick once each time a file
#                     "go-N" (N = 1, 2, ...) appears there, and the state after
#                     that tick goes to "state-N.json"; without it they tick
#                     every Interval ms, as the real timer does
$global:StandIn = @{
    events     = [System.Collections.Generic.List[object]]::new()
    assemblies = [System.Collections.Generic.List[string]]::new()
    timers     = [System.Collections.Generic.List[object]]::new()
    labels     = [System.Collections.Generic.List[object]]::new()
    bars       = [System.Collections.Generic.List[object]]::new()
}

function Write-StandInEvent([hashtable]$Event) {
    $Event.t = [DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds()
    $global:StandIn.events.Add($Event)
    if ($env:TAVRINE_PS_LOG) {
        $line = ConvertTo-Json -InputObject $Event -Compress -Depth 5
        [System.IO.File]::AppendAllText($env:TAVRINE_PS_LOG, $line + "`n")
    }
}

# The property types: each converts a value as the real setter would, or throws.
$global:StandInEnums = @{
    FormBorderStyle   = 'None', 'FixedSingle', 'Fixed3D', 'FixedDialog', 'Sizable', 'FixedToolWindow',
                        'SizableToolWindow'
    FormStartPosition = 'Manual', 'CenterScreen', 'WindowsDefaultLocation', 'WindowsDefaultBounds', 'CenterParent'
}
$global:StandInConvert = @{
    string   = { param($value) [string]$value }
    int      = { param($value) [int]$value }
    bool     = { param($value) [bool]$value }
    Color    = { param($value) [System.Drawing.Color]$value }
    Font     = { param($value) if ($value.PSObject.TypeNames[0] -ne 'StandIn.Font') { throw "not a font: $value" }; $value }
    Interval = { param($value) $n = [int]$value; if ($n -le 0) { throw "Interval must be positive: $n" }; $n }
    Value    = {
        param($value, $self)
        $n = [int]$value
        if ($n -lt $self.Minimum -or $n -gt $self.Maximum) {
            throw [ArgumentOutOfRangeException]::new('Value', "Value of '$n' is not valid for 'Value'.")
        }
        $n
    }
}

function ConvertTo-StandInValue([string]$Type, $Value, $Self) {
    $names = $global:StandInEnums[$Type]
    if ($names) {
        $name = $names | Where-Object { $_ -eq [string]$Value }
        if (-not $name) { throw "'$Value' is not a $Type" }
        return $name
    }
    & $global:StandInConvert[$Type] $Value $Self
}

# An object of one kind whose settable properties are those of $Properties
# (name = type, default); every setting is recorded.
function New-StandInObject([string]$Kind, [System.Collections.Specialized.OrderedDictionary]$Properties) {
    $o = [pscustomobject]@{ PSTypeName = "StandIn.$Kind"; StandInValues = @{} }
    foreach ($name in $Properties.Keys) {
        $type, $default = $Properties[$name]
        $o.StandInValues[$name] = $default
        $get = [scriptblock]::Create("`$this.StandInValues['$name']")
        $set = [scriptblock]::Create("param(`$value) Set-StandInValue `$this '$Kind' '$name' '$type' `$value")
        $o | Add-Member -MemberType ScriptProperty -Name $name -Value $get -SecondValue $set
    }
    $o
}

function Set-StandInValue($Self, [string]$Kind, [string]$Name, [string]$Type, $Value) {
    $converted = ConvertTo-StandInValue $Type $Value $Self
    $Self.StandInValues[$Name] = $converted
    Write-StandInEvent @{ event = 'set'; object = $Kind; property = $Name; value = [string]$converted }
}

function New-StandInControl([string]$Kind, [System.Collections.Specialized.OrderedDictionary]$Extra) {
    $properties = [ordered]@{ Left = 'int', 0; Top = 'int', 0; Width = 'int', 100; Height = 'int', 23; Text = 'string', '' }
    foreach ($name in $Extra.Keys) { $properties[$name] = $Extra[$name] }
    New-StandInObject $Kind $properties
}

function New-StandInForm {
    $form = New-StandInControl 'Form' ([ordered]@{
        FormBorderStyle = 'FormBorderStyle', 'Sizable'; ControlBox = 'bool', $true; TopMost = 'bool', $false
        StartPosition = 'FormStartPosition', 'WindowsDefaultLocation'; BackColor = 'Color', [System.Drawing.Color]::Empty
    })
    $form | Add-Member -NotePropertyName Controls -NotePropertyValue ([System.Collections.Generic.List[object]]::new())
    $form | Add-Member -NotePropertyName StandInClosed -NotePropertyValue $false
    $form | Add-Member -NotePropertyName StandInShown -NotePropertyValue $false
    $form | Add-Member -MemberType ScriptMethod -Name Close -Value {
        $this.StandInClosed = $true
        Write-StandInEvent @{ event = 'close' }
    }
    $form | Add-Member -MemberType ScriptMethod -Name ShowDialog -Value {
        if ($this.StandInShown) { throw 'the form is shown already' }
        $this.StandInShown = $true
        Invoke-StandInMessageLoop $this
        'Cancel'
    }
    $form
}

function New-StandInTimer {
    $timer = New-StandInObject 'Timer' ([ordered]@{ Interval = 'Interval', 100; Enabled = 'bool', $false })
    $timer | Add-Member -NotePropertyName StandInHandlers -NotePropertyValue ([System.Collections.Generic.List[object]]::new())
    $timer | Add-Member -MemberType ScriptMethod -Name add_Tick -Value {
        param([scriptblock]$handler)
        $this.StandInHandlers.Add($handler)
    }
    $timer | Add-Member -MemberType ScriptMethod -Name Start -Value { $this.Enabled = $true }
    $timer | Add-Member -MemberType ScriptMethod -Name Stop -Value { $this.Enabled = $false }
    $global:StandIn.timers.Add($timer)
    $timer
}

function New-StandInShell {
    $shell = [pscustomobject]@{ PSTypeName = 'StandIn.WScript.Shell' }
    $shell | Add-Member -MemberType ScriptMethod -Name CreateShortcut -Value {
        param([string]$path)
        if ($path -notmatch '\.(lnk|url)$') { throw "CreateShortcut: not a shortcut name: $path" }
        Write-StandInEvent @{ event = 'CreateShortcut'; path = $path }
        $link = New-StandInObject 'Shortcut' ([ordered]@{
            Arguments = 'string', ''; Description = 'string', ''; Hotkey = 'string', ''; IconLocation = 'string', ''
            RelativePath = 'string', ''; TargetPath = 'string', ''; WindowStyle = 'int', 1; WorkingDirectory = 'string', ''
        })
        $link | Add-Member -MemberType ScriptMethod -Name Save -Value { Write-StandInEvent @{ event = 'Save' } }
        $link
    }
    $shell
}

function Add-Type {
    param([Parameter(Mandatory)][string[]]$AssemblyName)
    foreach ($name in $AssemblyName) {
        if ($name -notin 'System.Windows.Forms', 'System.Drawing') { throw "Add-Type stand-in: no assembly '$name'" }
        $global:StandIn.assemblies.Add($name)
        Write-StandInEvent @{ event = 'Add-Type'; assembly = $name }
    }
}

function Assert-StandInAssembly([string]$Name, [string]$TypeName) {
    if ($Name -notin $global:StandIn.assemblies) { throw "Cannot find type [$TypeName]: assembly $Name is not loaded" }
}

function New-Object {
    param([Parameter(Position = 0)][string]$TypeName, [Parameter(Position = 1)][object[]]$ArgumentList,
          [string]$ComObject)
    if ($ComObject) {
        if ($ComObject -ne 'WScript.Shell') { throw "New-Object stand-in: no COM object '$ComObject'" }
        return New-StandInShell
    }
    if ($TypeName -like 'System.Windows.Forms.*') { Assert-StandInAssembly 'System.Windows.Forms' $TypeName }
    if ($TypeName -eq 'System.Drawing.Font') { Assert-StandInAssembly 'System.Drawing' $TypeName }
    Write-StandInEvent @{ event = 'new'; type = $TypeName; arguments = @($ArgumentList | Where-Object { $null -ne $_ } | ForEach-Object { [string]$_ }) }
    switch ($TypeName) {
        'System.Windows.Forms.Form' { return New-StandInForm }
        'System.Windows.Forms.Label' { $o = New-StandInControl 'Label' ([ordered]@{
                ForeColor = 'Color', [System.Drawing.Color]::Empty; Font = 'Font', $null })
            $global:StandIn.labels.Add($o); return $o }
        'System.Windows.Forms.ProgressBar' { $o = New-StandInControl 'ProgressBar' ([ordered]@{
                Minimum = 'int', 0; Maximum = 'int', 100; Value = 'Value', 0 })
            $global:StandIn.bars.Add($o); return $o }
        'System.Windows.Forms.Timer' { return New-StandInTimer }
        'System.Drawing.Font' {
            if ($ArgumentList.Count -ne 2) { throw "Font stand-in: family and size expected" }
            return [pscustomobject]@{ PSTypeName = 'StandIn.Font'; Name = [string]$ArgumentList[0]; Size = [single]$ArgumentList[1] }
        }
    }
    throw "New-Object stand-in: no type '$TypeName'"
}

# What the window shows: the first label's text and the first bar's value.
function Get-StandInState([object]$Form, [string[]]$Errors) {
    @{
        bar    = if ($global:StandIn.bars.Count) { $global:StandIn.bars[0].Value } else { $null }
        label  = if ($global:StandIn.labels.Count) { $global:StandIn.labels[0].Text } else { $null }
        closed = $Form.StandInClosed
        errors = @($Errors)
    }
}

# One tick of every started timer. An exception or an error record from a
# handler is what Windows Forms would show the player, so it is collected.
function Invoke-StandInTick {
    $errors = [System.Collections.Generic.List[string]]::new()
    foreach ($timer in @($global:StandIn.timers | Where-Object Enabled)) {
        foreach ($handler in $timer.StandInHandlers) {
            try {
                & $handler $timer ([EventArgs]::Empty) 2>&1 |
                    Where-Object { $_ -is [System.Management.Automation.ErrorRecord] } |
                    ForEach-Object { $errors.Add([string]$_) }
            } catch {
                $errors.Add([string]$_)
            }
        }
    }
    , $errors.ToArray()
}

function Wait-StandInFile([string]$Path) {
    $deadline = [DateTime]::UtcNow.AddSeconds(60)
    while (-not [System.IO.File]::Exists($Path)) {
        if ([DateTime]::UtcNow -gt $deadline) { throw "stand-in: $Path did not come" }
        Start-Sleep -Milliseconds 5
    }
}

# The modal loop: ticks until the form is closed. Paced by the first started
# timer's interval, or by the test's go files. Gives up after two minutes,
# so that a window that never closes does not outlive the test.
function Invoke-StandInMessageLoop([object]$Form) {
    $steps = $env:TAVRINE_PS_STEPS
    $deadline = [DateTime]::UtcNow.AddMinutes(2)
    $last = $null
    for ($n = 1; -not $Form.StandInClosed; $n++) {
        if ($steps) {
            Wait-StandInFile (Join-Path $steps "go-$n")
        } else {
            if ([DateTime]::UtcNow -gt $deadline) { Write-StandInEvent @{ event = 'gave up' }; return }
            $timer = @($global:StandIn.timers | Where-Object Enabled)[0]
            Start-Sleep -Milliseconds $(if ($timer) { $timer.Interval } else { 100 })
        }
        $state = Get-StandInState $Form (Invoke-StandInTick)
        $json = ConvertTo-Json -InputObject $state -Compress
        if ($steps) {
            $file = Join-Path $steps "state-$n.json"
            [System.IO.File]::WriteAllText("$file.tmp", $json)
            [System.IO.File]::Move("$file.tmp", $file)
        }
        if ($json -ne $last) { $state.event = 'state'; Write-StandInEvent $state; $last = $json }
    }
}

# Runs a script as "powershell -File" would, recording every error it writes
# and its end. No try block: inside one, an error that ends only its
# statement would end the whole script.
function Invoke-StandInScript([string]$Path) {
    & $Path 2>&1 | ForEach-Object {
        if ($_ -is [System.Management.Automation.ErrorRecord]) { Write-StandInEvent @{ event = 'error'; text = [string]$_ } }
    }
    Write-StandInEvent @{ event = 'ended' }
}
